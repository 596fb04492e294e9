// A WASI (preview 1) host of just what plovex.wasm and plovex-ics.wasm
// import, over a folder held in memory: one run of a module as a command,
// with its arguments, its files and its standard streams.
//
// The folder is the one preopened directory, ".", so that the programs'
// relative names reach it. Standard input is present and empty; standard
// output and error are kept. Files are held in chunks, so that a file
// grows without copying what it holds and no one buffer need be as large
// as the file (a browser's largest is smaller than its memory).

const ERRNO = { success: 0, badf: 8, exist: 20, inval: 28, isdir: 31, noent: 44, nosys: 52, notdir: 54 };
const FILETYPE = { character_device: 2, directory: 3, regular_file: 4 };
const OFLAGS = { creat: 1, directory: 2, excl: 4, trunc: 8 };
const PREOPEN = 3;

// What proc_exit throws, to leave the module at once.
class Exit {
  constructor(status) {
    this.status = status;
  }
}

// A file's bytes, `size` of them, in chunks: the bytes it was made with,
// then chunks of CHUNK bytes as it grows. A file given `seal` hands each
// chunk that its writes have passed to it, and keeps what it gives back (a
// Blob, so that the bytes can leave this memory) in the chunk's place: a
// program's output then never needs its whole size here. A sealed chunk
// is neither read nor written again; truncating into it cuts it.
const CHUNK = 1 << 24;
const length = (chunk) => (chunk instanceof Uint8Array ? chunk.length : chunk.size);
export class MemoryFile {
  constructor(bytes = new Uint8Array(0), inode = 0, seal = null) {
    this.chunks = bytes.length > 0 ? [bytes] : [];
    this.size = bytes.length;
    this.inode = inode;
    this.seal = seal;
  }
  // The room the chunks hold, used or not.
  room() {
    return this.chunks.reduce((n, p) => n + length(p), 0);
  }
  // Calls use(chunk, from, to, done) for the span of each chunk that lies
  // within [at, at + len), `done` the bytes before it in that range; a
  // sealed chunk only where `sealed` allows it.
  each(at, len, use, sealed = false) {
    let start = 0;
    for (const chunk of this.chunks) {
      const end = start + length(chunk);
      if (end > at && start < at + len) {
        if (!sealed && !(chunk instanceof Uint8Array)) throw new Error("the file's bytes were handed on");
        const from = Math.max(at, start) - start;
        const to = Math.min(at + len, end) - start;
        use(chunk, from, to, start + from - at);
      }
      start = end;
      if (start >= at + len) break;
    }
  }
  resize(size) {
    if (size < this.size) this.cut(size);
    for (let room = this.room(); room < size; room += CHUNK) this.chunks.push(new Uint8Array(CHUNK));
    // What a shorter file held, and then grows over again, reads as zeros.
    if (size > this.size) this.each(this.size, size - this.size, (p, from, to) => p.fill(0, from, to));
    this.size = size;
  }
  // A file cut into its sealed chunks keeps what comes before the cut.
  cut(size) {
    let start = 0;
    for (let i = 0; i < this.chunks.length; i++) {
      const chunk = this.chunks[i];
      const end = start + length(chunk);
      if (end > size && !(chunk instanceof Uint8Array)) {
        this.chunks.length = i;
        if (size > start) this.chunks.push(chunk.slice(0, size - start));
        return;
      }
      start = end;
    }
  }
  write(at, chunk) {
    if (at + chunk.length > this.size) this.resize(at + chunk.length);
    this.each(at, chunk.length, (p, from, to, done) => p.set(chunk.subarray(done, done + to - from), from));
    if (this.seal) {
      let start = 0;
      for (let i = 0; i < this.chunks.length && start + length(this.chunks[i]) <= at; i++) {
        start += length(this.chunks[i]);
        if (this.chunks[i] instanceof Uint8Array) this.chunks[i] = this.seal(this.chunks[i]);
      }
    }
  }
  // Copies the bytes from `at` into `into`, as many as there are.
  read(at, into) {
    const len = Math.max(0, Math.min(into.length, this.size - at));
    this.each(at, len, (p, from, to, done) => into.set(p.subarray(from, to), done));
    return len;
  }
  // The bytes, as views of the chunks and slices of the sealed ones.
  slices() {
    const out = [];
    this.each(0, this.size, (p, from, to) => out.push(p instanceof Uint8Array ? p.subarray(from, to) : p.slice(from, to)),
      true);
    return out;
  }
  bytes() {
    const out = new Uint8Array(this.size);
    this.read(0, out);
    return out;
  }
}

// The memory of a running module and its open descriptors: what every
// call reads and writes.
class Host {
  constructor(files) {
    this.files = files;
    this.stdout = new MemoryFile();
    this.stderr = new MemoryFile();
    this.nextInode = 1;
    for (const file of files.values()) file.inode = this.nextInode++;
    // Open descriptors: { file, name, position, device } or { dir: true }.
    this.fds = new Map([
      [0, { file: new MemoryFile(), device: true, position: 0 }],
      [1, { file: this.stdout, device: true, position: 0 }],
      [2, { file: this.stderr, device: true, position: 0 }],
      [PREOPEN, { dir: true }],
    ]);
    this.nextFd = PREOPEN + 1;
    this.memory = null;
  }
  view() {
    return new DataView(this.memory.buffer);
  }
  bytesAt(ptr, len) {
    return new Uint8Array(this.memory.buffer, ptr, len);
  }
  textAt(ptr, len) {
    return new TextDecoder().decode(this.bytesAt(ptr, len));
  }
  // A descriptor of a file (not the folder), or undefined.
  fileAt(fd) {
    const entry = this.fds.get(fd);
    return entry && !entry.dir ? entry : undefined;
  }
  open(entry) {
    const fd = this.nextFd++;
    this.fds.set(fd, entry);
    return fd;
  }
  // Each buffer of an iovec list in turn, until one is not filled.
  eachBuffer(iovs, count, use) {
    const v = this.view();
    let done = 0;
    for (let i = 0; i < count; i++) {
      const ptr = v.getUint32(iovs + 8 * i, true);
      const len = v.getUint32(iovs + 8 * i + 4, true);
      const n = use(ptr, len);
      done += n;
      if (n < len) break;
    }
    return done;
  }
  typeOf(entry) {
    return entry.dir ? FILETYPE.directory : entry.device ? FILETYPE.character_device : FILETYPE.regular_file;
  }
  filestat(ptr, entry) {
    const v = this.view();
    this.bytesAt(ptr, 64).fill(0);
    v.setBigUint64(ptr, 1n, true); // the device: the one folder
    v.setBigUint64(ptr + 8, BigInt(entry.dir ? 0 : entry.file.inode), true);
    v.setUint8(ptr + 16, this.typeOf(entry));
    v.setBigUint64(ptr + 24, 1n, true);
    v.setBigUint64(ptr + 32, BigInt(entry.dir ? 0 : entry.file.size), true);
    return ERRNO.success;
  }
}

// The command line, the environment and the clock.
function processCalls(host, args, env) {
  const encoder = new TextEncoder();
  const argBytes = args.map((a) => encoder.encode(`${a}\0`));
  const envBytes = Object.entries(env).map(([k, v]) => encoder.encode(`${k}=${v}\0`));
  const putList = (items, ptrs, buf) => {
    const v = host.view();
    let at = buf;
    items.forEach((item, i) => {
      v.setUint32(ptrs + 4 * i, at, true);
      host.bytesAt(at, item.length).set(item);
      at += item.length;
    });
    return ERRNO.success;
  };
  const putSizes = (items, countPtr, sizePtr) => {
    const v = host.view();
    v.setUint32(countPtr, items.length, true);
    v.setUint32(sizePtr, items.reduce((n, item) => n + item.length, 0), true);
    return ERRNO.success;
  };
  return {
    args_sizes_get: (countPtr, sizePtr) => putSizes(argBytes, countPtr, sizePtr),
    args_get: (ptrs, buf) => putList(argBytes, ptrs, buf),
    environ_sizes_get: (countPtr, sizePtr) => putSizes(envBytes, countPtr, sizePtr),
    environ_get: (ptrs, buf) => putList(envBytes, ptrs, buf),
    clock_time_get: (id, precision, timePtr) => {
      host.view().setBigUint64(timePtr, BigInt(Date.now()) * 1000000n, true);
      return ERRNO.success;
    },
    proc_exit: (status) => {
      throw new Exit(status);
    },
  };
}

// The one folder and the names in it.
function pathCalls(host) {
  return {
    fd_prestat_get: (fd, ptr) => {
      if (fd !== PREOPEN) return ERRNO.badf;
      host.view().setUint8(ptr, 0); // a directory
      host.view().setUint32(ptr + 4, 1, true);
      return ERRNO.success;
    },
    fd_prestat_dir_name: (fd, ptr, len) => {
      if (fd !== PREOPEN) return ERRNO.badf;
      host.bytesAt(ptr, len).set(new TextEncoder().encode(".").subarray(0, len));
      return ERRNO.success;
    },
    path_filestat_get: (fd, flags, pathPtr, pathLen, ptr) => {
      if (fd !== PREOPEN) return ERRNO.badf;
      const name = host.textAt(pathPtr, pathLen);
      if (name === "." || name === "") return host.filestat(ptr, { dir: true });
      const file = host.files.get(name);
      return file ? host.filestat(ptr, { file }) : ERRNO.noent;
    },
    path_open: (fd, dirflags, pathPtr, pathLen, oflags, rightsBase, rightsInheriting, fdflags, fdPtr) => {
      if (fd !== PREOPEN) return ERRNO.badf;
      const name = host.textAt(pathPtr, pathLen);
      let opened;
      if (name === "." || name === "") {
        if (!(oflags & OFLAGS.directory) && oflags & OFLAGS.creat) return ERRNO.isdir;
        opened = host.open({ dir: true });
      } else {
        let file = host.files.get(name);
        if (oflags & OFLAGS.directory) return file ? ERRNO.notdir : ERRNO.noent;
        if (file && oflags & OFLAGS.excl) return ERRNO.exist;
        if (!file) {
          if (!(oflags & OFLAGS.creat)) return ERRNO.noent;
          file = new MemoryFile(new Uint8Array(0), host.nextInode++);
          host.files.set(name, file);
        }
        if (oflags & OFLAGS.trunc) file.resize(0);
        opened = host.open({ file, name, position: 0 });
      }
      host.view().setUint32(fdPtr, opened, true);
      return ERRNO.success;
    },
  };
}

// Reading, writing and asking of open descriptors.
function descriptorCalls(host, onIo) {
  return {
    fd_fdstat_get: (fd, ptr) => {
      const entry = host.fds.get(fd);
      if (!entry) return ERRNO.badf;
      const v = host.view();
      host.bytesAt(ptr, 24).fill(0);
      v.setUint8(ptr, host.typeOf(entry));
      v.setBigUint64(ptr + 8, 0xffffffffn, true); // every right
      v.setBigUint64(ptr + 16, 0xffffffffn, true);
      return ERRNO.success;
    },
    fd_filestat_get: (fd, ptr) => {
      const entry = host.fds.get(fd);
      return entry ? host.filestat(ptr, entry) : ERRNO.badf;
    },
    fd_filestat_set_size: (fd, size) => {
      const entry = host.fileAt(fd);
      if (!entry) return ERRNO.badf;
      entry.file.resize(Number(size));
      return ERRNO.success;
    },
    fd_read: (fd, iovs, count, nreadPtr) => {
      const entry = host.fileAt(fd);
      if (!entry) return ERRNO.badf;
      const n = host.eachBuffer(iovs, count, (ptr, len) => {
        const take = entry.file.read(entry.position, host.bytesAt(ptr, len));
        entry.position += take;
        return take;
      });
      host.view().setUint32(nreadPtr, n, true);
      onIo("read", fd, entry.position);
      return ERRNO.success;
    },
    fd_write: (fd, iovs, count, nwrittenPtr) => {
      const entry = host.fileAt(fd);
      if (!entry) return ERRNO.badf;
      const n = host.eachBuffer(iovs, count, (ptr, len) => {
        entry.file.write(entry.device ? entry.file.size : entry.position, host.bytesAt(ptr, len));
        entry.position += len;
        return len;
      });
      host.view().setUint32(nwrittenPtr, n, true);
      onIo("write", fd, entry.file.size);
      return ERRNO.success;
    },
    fd_seek: (fd, offset, whence, newPtr) => {
      const entry = host.fileAt(fd);
      if (!entry) return ERRNO.badf;
      const base = whence === 0 ? 0 : whence === 1 ? entry.position : entry.file.size;
      const to = base + Number(offset);
      if (to < 0) return ERRNO.inval;
      entry.position = to;
      host.view().setBigUint64(newPtr, BigInt(to), true);
      return ERRNO.success;
    },
    fd_close: (fd) => {
      if (!host.fds.has(fd)) return ERRNO.badf;
      host.fds.delete(fd);
      return ERRNO.success;
    },
  };
}

// Runs `module` (a WebAssembly.Module) once: `args` as the command line,
// program name first; `files` a Map of names to MemoryFile, which the run
// may change and add to; `env` an object of environment variables;
// `onIo(kind, fd, bytes)` is told of each read and write. Gives the exit
// status and what went to standard output and error. A call the programs
// do not make answers that it is not there.
export function runWasi(module, { args, files, env = {}, onIo = () => {} }) {
  const host = new Host(files);
  const calls = { ...processCalls(host, args, env), ...pathCalls(host), ...descriptorCalls(host, onIo) };
  const wanted = WebAssembly.Module.imports(module).filter((i) => i.module === "wasi_snapshot_preview1");
  const provided = {};
  for (const { name } of wanted) provided[name] = calls[name] ?? (() => ERRNO.nosys);
  const instance = new WebAssembly.Instance(module, { wasi_snapshot_preview1: provided });
  host.memory = instance.exports.memory;
  let status = 0;
  try {
    instance.exports._start();
  } catch (e) {
    if (!(e instanceof Exit)) throw e;
    status = e.status;
  }
  return { status, stdout: host.stdout.bytes(), stderr: host.stderr.bytes() };
}

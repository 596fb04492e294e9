// Reading a chosen file into memory, with its progress. A file the
// browser can no longer read (moved, changed or removed since it was
// chosen) is a FileUnreadable, which the page says in plain words; the
// browser's own words for it ("network error", "Error in input stream")
// mean nothing on a page that makes no connection.

export class FileUnreadable extends Error {}

export async function readFile(file, progress) {
  const bytes = new Uint8Array(file.size);
  let at = 0;
  try {
    const reader = file.stream().getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (at + value.length > bytes.length) throw new FileUnreadable("it grew while it was read");
      bytes.set(value, at);
      at += value.length;
      progress(at / Math.max(1, file.size));
    }
  } catch (e) {
    throw e instanceof FileUnreadable ? e : new FileUnreadable(String(e && e.message ? e.message : e));
  }
  return at === bytes.length ? bytes : bytes.subarray(0, at);
}

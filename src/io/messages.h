// Messages on standard error, and the one place a run ends.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Writes the parts to standard error as one message, each LF written as
// the message line break: CR LF, as DOS programs write it, unless a
// program sets another (system_line_break, say).
void write_error(std::initializer_list<std::string_view> parts);
void set_message_line_break(std::string_view line_break);

// A part of the run that goes on in a thread of its own keeps what it
// would say in `into`, up to the capacity reserved there (null: says it,
// as the run does): the run says the first fault in file order once every
// part is done.
void keep_messages(std::string* into);
bool messages_kept();

// The one place a detected fault ends the run. The program exits with
// `status`, or, in a part that keeps its messages, throws RunEnded, which
// ends only that part; an embedding build (tests, fuzzing) links a version
// that always throws, so that only the current input ends.
[[noreturn]] void end_run(int status);
struct RunEnded {
    int status;
};

// Reports that memory ran out and ends the run.
[[noreturn]] void out_of_memory();

#include "io/messages.h"

#include "system/system.h"

#include <algorithm>
#include <cstddef>

namespace {

std::string_view message_line_break = "\r\n";
thread_local std::string* kept = nullptr;

}  // namespace

void keep_messages(std::string* into)
{
    kept = into;
}

bool messages_kept()
{
    return kept != nullptr;
}

void set_message_line_break(std::string_view line_break)
{
    message_line_break = line_break;
}

void write_error(std::initializer_list<std::string_view> parts)
{
    char buf[4096];
    std::size_t len = 0;
    // Kept text never takes more memory than was set aside for it: it may
    // be saying that memory ran out.
    auto say = [](const char* text, std::size_t size) {
        if (kept != nullptr)
            kept->append(text, std::min(size, kept->capacity() - kept->size()));
        else
            system_write_error(text, size);
    };
    for (std::string_view part : parts) {
        for (char c : part) {
            if (len + message_line_break.size() > sizeof buf) {
                say(buf, len);
                len = 0;
            }
            if (c == '\n') {
                for (char b : message_line_break)
                    buf[len++] = b;
            } else {
                buf[len++] = c;
            }
        }
    }
    say(buf, len);
}

void out_of_memory()
{
    write_error({"Memory allocation problems.\nAborted!\n"});
    end_run(1);
}

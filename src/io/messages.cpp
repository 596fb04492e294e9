#include "io/messages.h"

#include "system/system.h"

#include <cstddef>

namespace {

std::string_view message_line_break = "\r\n";

}  // namespace

Fault fault_of(std::initializer_list<std::string_view> texts)
{
    Fault fault;
    for (std::string_view text : texts)
        fault.message += text;
    return fault;
}

void set_message_line_break(std::string_view line_break)
{
    message_line_break = line_break;
}

void write_error(std::initializer_list<std::string_view> texts)
{
    // On the stack: the message may be saying that memory ran out.
    char buf[4096];
    std::size_t len = 0;
    for (std::string_view text : texts) {
        for (char c : text) {
            if (len + message_line_break.size() > sizeof buf) {
                system_write_error(buf, len);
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
    system_write_error(buf, len);
}

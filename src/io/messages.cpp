#include "io/messages.h"

#include "system/system.h"

#include <cstddef>

namespace {

std::string_view message_line_break = "\r\n";

}  // namespace

Fault fault_of(std::initializer_list<std::string_view> parts)
{
    Fault fault;
    for (std::string_view part : parts)
        fault.message += part;
    return fault;
}

void set_message_line_break(std::string_view line_break)
{
    message_line_break = line_break;
}

void write_error(std::initializer_list<std::string_view> parts)
{
    // On the stack: the message may be saying that memory ran out.
    char buf[4096];
    std::size_t len = 0;
    for (std::string_view part : parts) {
        for (char c : part) {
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

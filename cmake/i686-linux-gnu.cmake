# Cross-builds for 32-bit x86 Linux; an x86-64 kernel runs the programs and
# the tests as they are.
#   cmake --preset i686
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

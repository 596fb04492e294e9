# Cross-builds for big-endian IBM Z (s390x) Linux; the tests run under qemu-user.
#   cmake --preset s390x
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)

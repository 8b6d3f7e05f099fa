# 32-bit ARM Linux, hard float (armhf: ARMv7, the Raspberry Pi's 32-bit
# systems), with Debian's cross compiler (g++-arm-linux-gnueabihf), linked
# static. Tests run under qemu-user (qemu-user-static). Its off_t is 64 bits
# wide as everywhere (the splicer builds with _FILE_OFFSET_BITS=64).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(GOPJOIN_LINUX_TRIPLET arm-linux-gnueabihf)
set(GOPJOIN_QEMU_CPU arm)
# Debian's armhf glibc has no static-pie start-up code (rcrt1.o)
set(GOPJOIN_LINUX_STATIC -static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)

# 64-bit ARM Linux (aarch64) with Debian's cross compiler
# (g++-aarch64-linux-gnu), linked static. Tests run under qemu-user
# (qemu-user-static).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(GOPJOIN_LINUX_TRIPLET aarch64-linux-gnu)
set(GOPJOIN_QEMU_CPU aarch64)
set(GOPJOIN_LINUX_STATIC -static-pie)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)

// The transport packet as gopjoin sees it: 188 plain bytes, and the two
// questions asked of every packet read (is it in step, is it a GOP header).
#pragma once

#include <cstddef>

constexpr std::size_t kPacketSize = 188;
constexpr unsigned char kSyncByte = 0x47;

// A GOP header packet is recognised by bytes 0, 1 and 23 to 26, so a piece
// of a packet shorter than this can never be one.
constexpr std::size_t kGopHeaderSignatureSize = 27;

// 1 when byte 0 is not the sync byte, 0 when it is. Reads byte 0 only.
int isBadSync(const unsigned char* packet);

// 0 when the packet carries the GOP header signature (47 41 at bytes 0 and 1,
// the sequence header start code 00 00 01 B3 at bytes 23 to 26), 1 otherwise.
// Reads at most the first kGopHeaderSignatureSize bytes.
int isNotGopHeader(const unsigned char* packet);

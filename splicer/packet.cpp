// Packet tests. Most packets of a stream fail at byte 1, so the order of the
// comparisons matters for speed as well as for what is read.
#include "splicer/packet.h"

int isBadSync(const unsigned char* packet) {
  return packet[0] != kSyncByte ? 1 : 0;
}

int isNotGopHeader(const unsigned char* packet) {
  if (packet[0] != kSyncByte) return 1;
  // payload unit start, no error, normal priority, PID 0x100 to 0x1FF
  if (packet[1] != 0x41) return 1;
  // the sequence header start code where a PES header with PTS and DTS ends
  if (packet[23] != 0x00) return 1;
  if (packet[24] != 0x00) return 1;
  if (packet[25] != 0x01) return 1;
  if (packet[26] != 0xB3) return 1;
  return 0;
}

// Wire format of the media streaming pair (server <-> client).
//
// Media packet (UDP, server -> client), little-endian:
//   0 kind (0 ack, 1 sound, 2 video, 3 cursor) | 4 payload length n |
//   8 CRC-32 of the payload | 12 reserved 0 | 16 sequence (64-bit) | 24 payload
// Command datagram (UDP, client -> server):
//   0 document length m | 4 CRC-32 of the document | 8 UTF-8 XML document
// A datagram is accepted only when its size is exactly header + length; the
// server also checks the CRC of command datagrams, the client never checks
// media CRCs. Lines on the TCP connection are UTF-8 ending in one LF.
//
// Login: the greeting carries 12 random bytes as 16 Base64 characters (the
// nonce text, also the UDP login token); the client answers with the MD5 of
// the password's UTF-8 bytes followed by the 12 nonce bytes, as 32
// upper-case hex digits. Digests are compared in constant time and never
// kept beyond the check.
#pragma once
#include <cstddef>
#include <cstdint>

#include "system/s_array.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace MirelGL {

// --- record sizes
constexpr uint32_t kStreamMediaHeaderBytes = 24;
constexpr uint32_t kStreamCommandHeaderBytes = 8;
constexpr uint32_t kStreamSoundBlockBytes = 8;
constexpr uint32_t kStreamSoundInfoBytes = 40;
constexpr uint32_t kStreamCursorHeaderBytes = 32;
constexpr uint32_t kStreamVideoHeaderBytes = 24;
constexpr uint32_t kStreamNonceBytes = 12;
constexpr uint32_t kStreamNonceTextLength = 16;
constexpr uint32_t kStreamDigestTextLength = 32;
constexpr uint32_t kStreamQuantTableCount = 4;
constexpr uint32_t kStreamQuantTableEntries = 64;
constexpr int32_t kStreamQuantDefault = 32;

// --- packet kinds
enum : uint32_t {
  streamPacketAck = 0,
  streamPacketSound = 1,
  streamPacketVideo = 2,
  streamPacketCursor = 3,
};

// Sound payload flag: lead block, an information record follows.
constexpr uint8_t kStreamSoundLeadBlock = 0x01;
// Cursor payload flags.
constexpr uint32_t kStreamCursorVisible = 0x01;
constexpr uint32_t kStreamCursorImage = 0x02;

// --- timing (milliseconds)
constexpr uint32_t kStreamRefuseLingerMs = 1000;   // "999 bye" / "900 error" may leave
constexpr uint32_t kStreamLoginRetryMs = 10;       // UDP login and ack resend period
constexpr uint32_t kStreamLoginGiveUpMs = 10000;   // client stops sending login
constexpr uint32_t kStreamReplyTimeoutMs = 10000;  // client waits for a reply line
constexpr uint32_t kStreamPassTimeoutMs = 60000;   // "pass" must follow the greeting
constexpr uint32_t kStreamIdleTimeoutMs = 1800000; // no command nor sent_sound

// --- reply texts (without the LF)
extern const char kStreamHello[];       // "100 hello " + nonce
extern const char kStreamConnected[];   // "100 connected TCP."
extern const char kStreamLoginError[];  // "900 error"
extern const char kStreamBye[];         // "999 bye"

struct MGLStreamReply {
  const char16_t* command;
  const char* success;
  const char* failure;  // null: the command has no failure reply
};
// The reply texts of the command words; null for a command without reply.
const MGLStreamReply* mglFindStreamReply(const char16_t* command);
// The client's result of a reply line: 100 -> 0, 900 -> 1, other code -> 3;
// no (complete) line -> 4.
int32_t mglStreamReplyResult(const char* line, bool complete);

// --- media packets
struct MGLStreamMediaHeader {
  uint32_t kind = 0;
  uint32_t length = 0;
  uint32_t crc = 0;
  uint32_t reserved = 0;
  uint64_t sequence = 0;
};

void mglWriteStreamMediaHeader(uint8_t out[kStreamMediaHeaderBytes], uint32_t kind, const void* payload,
                               uint32_t n, uint64_t sequence);
// A whole packet: header and payload. The acknowledgement is 24 zero bytes.
void mglBuildStreamMediaPacket(MSystem::SArray<unsigned char>& packet, uint32_t kind, const void* payload,
                               uint32_t n, uint64_t sequence);
// Accepts a datagram when size >= 24 and size == n + 24 (and, with checkCRC,
// the payload's CRC matches). The payload points into the datagram.
bool mglParseStreamMediaPacket(const void* data, size_t size, MGLStreamMediaHeader& header,
                               const uint8_t** payload, bool checkCRC);

// Cursor payload header.
struct MGLStreamCursor {
  int32_t x = 0, y = 0;
  uint32_t flags = 0;
  uint32_t handle = 0;
  uint32_t width = 0, height = 0;
  int32_t hotX = 0, hotY = 0;
};
void mglWriteStreamCursor(uint8_t out[kStreamCursorHeaderBytes], const MGLStreamCursor& cursor);
// False when the payload is shorter than its header or than the image the
// flags announce.
bool mglReadStreamCursor(const uint8_t* payload, size_t n, MGLStreamCursor& cursor, const uint8_t** image);

// Sound payload: the 8-byte block record, then the 40-byte information
// record when flags bit 0 is set.
struct MGLStreamSoundBlock {
  uint8_t kind = 1;
  uint8_t flags = 0;
  uint32_t frames = 0;
};
void mglWriteStreamSoundBlock(uint8_t out[kStreamSoundBlockBytes], const MGLStreamSoundBlock& block);
// The coded data follows at *dataOffset; false on a short or malformed payload.
bool mglReadStreamSoundBlock(const uint8_t* payload, size_t n, MGLStreamSoundBlock& block, size_t* dataOffset);

// --- command datagrams
// Root "commands" with one `login token=...` element.
void mglBuildStreamLoginDatagram(MSystem::SArray<unsigned char>& datagram, const char16_t* token);
// Root "commands" with one `sent_sound id=HEX` element.
void mglBuildStreamSentSoundDatagram(MSystem::SArray<unsigned char>& datagram, uint64_t sequence);
// The document as a datagram (declaration, CR LF, UTF-8).
bool mglBuildStreamCommandDatagram(MSystem::SArray<unsigned char>& datagram, MSystem::SXMLDocument& document);
// Checks length and CRC and parses the document into doc. False drops it.
bool mglParseStreamCommandDatagram(const void* data, size_t size, MSystem::SXMLDocument& document);
// The `commands` root of a parsed datagram, or null.
MSystem::SXMLDocument* mglStreamCommandsRoot(MSystem::SXMLDocument& document);
// Reads the upper-case hexadecimal id of a sent_sound element.
bool mglParseStreamSoundId(const MSystem::SString& text, uint64_t* sequence);

// --- login
struct MGLStreamNonce {
  uint8_t bytes[kStreamNonceBytes];
  char16_t text[kStreamNonceTextLength + 1];
};
// 12 bytes from a clock-seeded randomizer and their Base64 text.
void mglMakeStreamNonce(MGLStreamNonce& nonce);
// Decodes a 16-character nonce text; false when it is not one.
bool mglDecodeStreamNonce(const char16_t* text, uint8_t bytes[kStreamNonceBytes]);
// MD5 of the password's UTF-8 units then the nonce bytes, as upper-case hex.
void mglStreamPassDigest(const char16_t* password, const uint8_t nonce[kStreamNonceBytes],
                         char digest[kStreamDigestTextLength + 1]);
// The greeting line "100 hello <nonce>" and the answer "pass <digest>"
// (both with LF).
MSystem::SString mglStreamGreetingLine(const MGLStreamNonce& nonce);
MSystem::SString mglStreamPassLine(const char16_t* password, const uint8_t nonce[kStreamNonceBytes]);
// The server's check of a "pass" line: the usage pattern, then an exact,
// constant-time compare of the token with the expected digest.
bool mglCheckStreamPassLine(const char16_t* line, const char16_t* password,
                            const uint8_t nonce[kStreamNonceBytes]);

// --- command lines
// A parsed "word key=value ..." line. Values are decimal integers; a key
// whose value does not parse counts as absent.
class MGLStreamCommandLine {
 public:
  static constexpr uint32_t kMaxParams = 16;

  void Parse(const char16_t* line);
  const MSystem::SString& GetCommand() const { return m_command; }
  bool Is(const char16_t* word) const;
  bool Has(const char16_t* key) const;
  // The value, or the command's default from the table, or def.
  int64_t Get(const char16_t* key, int64_t def = 0) const;

 private:
  MSystem::SString m_command;
  MSystem::SString m_keys[kMaxParams];
  int64_t m_values[kMaxParams] = {};
  uint32_t m_count = 0;
};

// begin_sound's parameters after the defaults and the buffer rule.
struct MGLStreamSoundParams {
  int32_t frequency, channels, rate, buffer;
};
MGLStreamSoundParams mglStreamSoundParams(const MGLStreamCommandLine& line);
// video_scale: -1 when `scale` is absent (nothing changes), else 0 or 1.
int32_t mglStreamVideoScale(const MGLStreamCommandLine& line);

// "update_video_dct" table line: up to 64 integers into table (the rest kept).
uint32_t mglParseStreamQuantTableLine(const char16_t* line, int32_t table[kStreamQuantTableEntries]);
MSystem::SString mglStreamQuantTableLine(const int32_t table[kStreamQuantTableEntries]);

// Window list lines.
MSystem::SString mglStreamDisplayLine(uint32_t number);           // "Display #n"
MSystem::SString mglStreamWindowLine(const char16_t* title);      // "Window: " + first line
// A listed line as the client keeps it: trailing units <= 32 removed.
MSystem::SString mglTrimStreamListLine(const char16_t* line);

// Reception report "frame_rate bytes=%d duration=%d req_iblock=%d" + LF and
// then the block bitmap (1 bit per 16x16 block, raster order, MSB first).
void mglBuildStreamReceptionReport(MSystem::SArray<unsigned char>& out, int32_t bytes, int32_t duration,
                                   const uint8_t* bitmap, uint32_t bitmapBytes);
inline bool mglStreamBitmapTest(const uint8_t* bitmap, uint32_t bitmapBytes, uint32_t block) {
  return (block >> 3) < bitmapBytes && (bitmap[block >> 3] & (0x80u >> (block & 7))) != 0;
}
inline void mglStreamBitmapSet(uint8_t* bitmap, uint32_t bitmapBytes, uint32_t block) {
  if ((block >> 3) < bitmapBytes) bitmap[block >> 3] |= uint8_t(0x80u >> (block & 7));
}

}  // namespace MirelGL

/*
 * Reads files through a caller-owned buffer and gathers output bytes in one process-wide buffer
 * that a callback empties. File bytes enter through ReadSome, either by FillN, which replaces the
 * buffer, or by Refill, which keeps the unread tail; the readers then move Pos towards Count. Line
 * reads top the buffer up before they scan, while string and block reads loop over whole fills. A
 * failed read sets IoError and closes the descriptor. On the output side PackBufInit must run
 * before PackBuf or PackBuf_Block store anything, and PackBuf_Done hands over what is left.
 */
#include "foundation/fbuffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "foundation/globals.h"
#include "foundation/log.h"
#include "platform/memory.h"

namespace crv {

namespace {

// A whole line and its terminator fit in this many bytes.
constexpr uint32_t kLookAhead = 260;
// The stored CR counts towards this limit. 254 characters and their CR come back as one line; 255
// characters come back without the CR, which then forms the next line by itself.
constexpr size_t kMaxLine = 255;

// Set from open() alone and shared by all records: it is 0 once a descriptor was obtained, even if
// FBufferOpen then fails on the size or the first fill.
uint8_t g_openResult = 0;

// ---- PackBuf state ----
PackBufFlushRoutine g_flush;
uint8_t g_eolMode = PackEolCr;
void* g_context = nullptr;
char g_nulReplace = 0;
std::vector<uint8_t> g_pack;
bool g_packActive = false;  // between PackBufInit and PackBuf_Done; the buffer itself stays
// Bytes of g_pack waiting for the flush routine. The buffer's size comes from a uint16_t, so the
// narrowing in PackFlush loses nothing.
uint32_t g_used = 0;
// Bytes stored since the last PackBuf_TakeCount, whether or not they have been flushed meanwhile.
int32_t g_added = 0;

// Reads up to Want bytes at the file position into Dst; -1 on a read error.
ssize_t ReadSome(FBufferRecord& fb, uint8_t* dst, size_t want) {
  size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fb.File, dst + got, want - got);
    // A signal interrupted the call before any byte arrived, so the same read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    // Bytes already read by this call are given up and FileOffset stays put; both callers close
    // the descriptor on -1.
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // Kept in step with the descriptor's own position, so FBTell can work without a system call.
  fb.FileOffset += static_cast<int64_t>(got);
  return static_cast<ssize_t>(got);
}

void CloseFile(FBufferRecord& fb) {
  if (fb.File >= 0) ::close(fb.File);
  fb.File = -1;
}

// Fills the buffer with Want bytes from the file position; the buffer starts empty.
bool FillN(FBufferRecord& fb, uint32_t want) {
  if (fb.Buffer.empty()) {
    WriteLog(0, "[FBufferFill] Cache has been disabled; cannot read.");
    return false;
  }
  if (fb.File < 0) {
    // Leaves no unread bytes behind, so a reader cannot go on with old data.
    fb.Pos = fb.Count = 0;
    return false;
  }
  ssize_t n = ReadSome(fb, fb.Buffer.data(), want);
  if (n < 0) {
    // Saved first, because logging and closing may change errno.
    int err = errno;
    fb.Pos = fb.Count = 0;
    fb.IoError = true;
    fb.Eof = false;
    WriteLogIoError(IoErrorCode(err), "[FBufferFill] Unable to read from file");
    CloseFile(fb);
    return false;
  }
  fb.Pos = 0;
  fb.Count = static_cast<uint32_t>(n);
  // Only a short read proves the end. A file of 1000 bytes in a buffer of 1000 leaves Eof false,
  // and the next fill gets 0 bytes and sets it; that is why readers also test Count == 0 after a
  // successful fill.
  fb.Eof = static_cast<uint32_t>(n) < want;
  return true;
}

// Keeps the unread bytes and reads behind them, as if the file were positioned back to the first
// unread byte and the whole buffer read again.
bool Refill(FBufferRecord& fb) {
  if (fb.Buffer.empty()) {
    WriteLog(0, "[FBufferFill] Cache has been disabled; cannot read.");
    return false;
  }
  if (fb.File < 0) return false;
  uint32_t rest = fb.Count - fb.Pos;
  // The two ranges may overlap, which memcpy does not allow.
  if (rest > 0 && fb.Pos > 0) std::memmove(fb.Buffer.data(), fb.Buffer.data() + fb.Pos, rest);
  fb.Pos = 0;
  fb.Count = rest;
  // With Size 1000, Pos 900 and Count 1000, the 100 unread bytes move to the front and 900 are
  // asked for. If nothing has been consumed from a full buffer, this is 0 and the call changes
  // nothing.
  uint32_t want = fb.Size - rest;
  ssize_t n = ReadSome(fb, fb.Buffer.data() + rest, want);
  if (n < 0) {
    int err = errno;
    // Unlike in FillN, the unread bytes stay valid here: Count is already set to rest, so the
    // lines in them can still be read before the reader gets false.
    fb.IoError = true;
    fb.Eof = false;
    WriteLogIoError(IoErrorCode(err), "[FBufferFill] Unable to read from file");
    CloseFile(fb);
    return false;
  }
  fb.Count = rest + static_cast<uint32_t>(n);
  fb.Eof = static_cast<uint32_t>(n) < want;
  return true;
}

// The look-ahead rule of the line reads.
void EnsureLookAhead(FBufferRecord& fb) {
  // Testing Eof and IoError keeps the last lines of a file from triggering a useless read each
  // time.
  if (fb.Count - fb.Pos < kLookAhead && !fb.Eof && !fb.IoError) Refill(fb);
}

// First byte in [p, end) that is CR, LF or NUL (or end). Lines are taken straight out of the
// buffer, so this scan is most of the cost of reading a file.
inline const uint8_t* FindSpecial(const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, nul));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    // Bit i of the mask stands for byte i, so the lowest set bit is the earliest hit.
    if (mask) return p + __builtin_ctz(mask);
    p += 16;
  }
#else
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // Nonzero exactly when one of the eight bytes is zero. XOR with a word full of CR or LF turns
  // those characters into zero bytes, so the same test finds them.
  auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  while (end - p >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    // Only tells that a hit is somewhere in these eight bytes; the byte loop below finds the exact
    // place, which makes the result independent of byte order.
    if (hasZero(v) | hasZero(v ^ (kOnes * 0x0D)) | hasZero(v ^ (kOnes * 0x0A))) break;
    p += 8;
  }
#endif
  while (p < end && *p != '\r' && *p != '\n' && *p != 0) ++p;
  return p;
}

// The first CR of the N bytes at P (npos for none) and whether a NUL is among them. Sixteen bytes
// a step, the last step overlapping the one before, so a line of text is a few compares.
inline void ScanCrNul(const uint8_t* p, size_t n, size_t& firstCr, bool& nul) {
  firstCr = std::string::npos;
  nul = false;
  // Must be called with rising offsets, since the first CR it sees is the one kept.
  auto hit = [&](size_t i) {
    if (p[i] == '\r' && firstCr == std::string::npos) firstCr = i;
    if (p[i] == 0) nul = true;
  };
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i zero = _mm_setzero_si128();
    auto maskAt = [&](size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, zero))));
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
      for (unsigned m = maskAt(i); m != 0; m &= m - 1) hit(i + static_cast<size_t>(__builtin_ctz(m)));
    // For n = 20 the loop covers bytes 0 to 15 and leaves i = 16. The load at 4 covers bytes 4 to
    // 19, and the shift by 12 drops the bits of bytes 4 to 15, so bit 0 is byte 16 and no hit is
    // reported twice.
    if (i < n)
      for (unsigned m = maskAt(n - 16) >> (16 - (n - i)); m != 0; m &= m - 1) hit(i + static_cast<size_t>(__builtin_ctz(m)));
    return;
  }
#endif
  for (size_t i = 0; i < n; ++i) hit(i);
}

// Offset of the first CR, LF or NUL among the 256 bytes at P, or 256.
inline uint32_t ScanLineEndSse2(const uint8_t* p) { return static_cast<uint32_t>(FindSpecial(p, p + 256) - p); }

#if defined(__x86_64__) && defined(__GNUC__)
// 64 bytes a step: most lines end in the first step, so the loop rarely mispredicts.
__attribute__((target("avx2,bmi"), always_inline)) inline uint32_t ScanLineEndAvx2(const uint8_t* p) {
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i nul = _mm256_setzero_si256();
  for (uint32_t off = 0; off < 256; off += 64) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + off));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + off + 32));
    __m256i ha = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(a, lf)),
                                 _mm256_cmpeq_epi8(a, nul));
    __m256i hb = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(b, cr), _mm256_cmpeq_epi8(b, lf)),
                                 _mm256_cmpeq_epi8(b, nul));
    // The inner casts to uint32_t matter: movemask returns an int, and a hit in byte 31 would
    // otherwise sign-extend over the upper half of the mask.
    uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(ha)) |
                    (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hb))) << 32);
    if (mask) return off + static_cast<uint32_t>(_tzcnt_u64(mask));
  }
  return 256;
}
// Both features are asked for because the scan uses the BMI instruction tzcnt as well as AVX2.
// Before its initialisation the flag reads as false, which picks the variant that needs neither.
const bool g_haveAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
#else
constexpr bool g_haveAvx2 = false;
#endif

// Collects FTN message text; Kludge also ends a line before a ^A that is not its first character.
bool CollectMsgLine(FBufferRecord& fb, std::string& line, uint32_t& skipped, bool kludge) {
  line.clear();
  const uint8_t* buf = fb.Buffer.data();
  uint32_t pos = fb.Pos;
  const uint32_t count = fb.Count;
  while (pos < count && line.size() < kMaxLine) {
    const uint8_t* p = buf + pos;
    const uint8_t* limit = buf + count;
    size_t room = kMaxLine - line.size();
    // Caps the scan at the space left in the line, so text without a terminator is cut at 255.
    if (static_cast<size_t>(limit - p) > room) limit = p + room;
    const uint8_t* s = FindSpecial(p, limit);
    if (kludge) {
      // A ^A glued to the line ends it before the kludge.
      const uint8_t* from = line.empty() ? p + 1 : p;
      // A kludge line begins with ^A itself, so the search starts one byte later while the line is
      // empty. If a terminator stands right at p, from lies behind s, and this test keeps the
      // length from going negative.
      if (from < s) {
        if (const void* a = std::memchr(from, 1, static_cast<size_t>(s - from))) {
          const uint8_t* at = static_cast<const uint8_t*>(a);
          line.append(reinterpret_cast<const char*>(p), static_cast<size_t>(at - p));
          pos = static_cast<uint32_t>(at - buf);
          break;
        }
      }
    }
    line.append(reinterpret_cast<const char*>(p), static_cast<size_t>(s - p));
    pos = static_cast<uint32_t>(s - buf);
    if (s == limit) continue;  // buffer exhausted or line full: the loop condition decides
    uint8_t c = *s;
    if (c == '\r') {
      line.push_back('\r');
      ++pos;
      break;
    }
    if (c == '\n') {
      // The line goes on behind the LF: "ab", LF, "cd", CR gives "abcd" and the CR, with skipped
      // 1.
      ++skipped;
      ++pos;
      continue;
    }
    // NUL: ends the line, stays unread.
    ++skipped;
    break;
  }
  fb.Pos = pos;
  return true;
}

}  // namespace

// Expects a closed record, because File is overwritten without closing what it held. An empty file
// opens successfully with Count 0 and Eof set.
bool FBufferOpen(FBufferRecord& fb, const std::string& name, uint32_t size, uint32_t firstRead) {
  fb.Buffer.clear();
  fb.Buffer.shrink_to_fit();
  fb.Name = name;
  fb.Pos = fb.Count = fb.Size = 0;
  // Stays true if the open fails, so reads on the record find no data and do not try to fill.
  fb.Eof = true;
  fb.IoError = false;
  fb.FileOffset = 0;
  // Write access is what lets FBSeekWrite work on the same descriptor.
  int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  // Read-only files (another program's inbound) are still readable.
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    g_openResult = IoErrorCode(errno);
    return false;
  }
  g_openResult = 0;
  fb.File = fd;
  if (size == 0 || size > kFBufferMaxSize || static_cast<int64_t>(size) >= platform::LargestFreeBlock()) {
    WriteLog(1, "[FBufferOpen] Unable to allocate enough memory for buffer");
    CloseFile(fb);
    return false;
  }
  fb.Buffer.assign(size, 0);
  fb.Size = size;
  fb.Pos = 0;
  fb.Eof = false;
  if (firstRead > size) {
    WriteLog(3, "[FBufferOpen] FirstRead > Size!!");
    // FillN writes as many bytes as it is told to without comparing them with the buffer's size,
    // so the clamp is required.
    firstRead = size;
  }
  if (!FillN(fb, firstRead == 0 ? size : firstRead)) {
    WriteLog(1, "[FBufferOpen] Got failure from FBufferFill");
    CloseFile(fb);
    return false;
  }
  return true;
}

uint8_t FBufferOpenResult() { return g_openResult; }

// May be repeated, since CloseFile ignores a descriptor of -1. IoError keeps its value, so a
// caller can still check it after closing.
void FBufferClose(FBufferRecord& fb) {
  FBufferRelease(fb);
  CloseFile(fb);
  fb.Size = fb.Pos = fb.Count = 0;
  fb.Eof = true;
}

// Leaves the descriptor open, but an empty Buffer makes FillN and Refill refuse to read. clear
// alone keeps the capacity, so shrink_to_fit asks for the memory to be given back.
void FBufferRelease(FBufferRecord& fb) {
  fb.Buffer.clear();
  fb.Buffer.shrink_to_fit();
}

// Overwrites whatever is unread, so the readers here call it only when Pos has reached Count or
// after a seek.
bool FBufferFill(FBufferRecord& fb) { return FillN(fb, fb.Size); }

bool FBSeek(FBufferRecord& fb, int64_t position) {
  // On failure the buffer and positions are untouched, and reading can go on where it was.
  if (fb.File < 0 || ::lseek(fb.File, position, SEEK_SET) < 0) return false;
  // Must be set before the fill, because ReadSome adds the bytes it reads to it.
  fb.FileOffset = position;
  fb.Eof = false;
  return FBufferFill(fb);
}

// With FileOffset 384, Count 128 and Pos 45, 83 bytes are unread and the position is 301.
int64_t FBTell(const FBufferRecord& fb) { return fb.FileOffset - (fb.Count - fb.Pos); }

std::string FBGetFileName(const FBufferRecord& fb) { return fb.Name; }

// Returns 0 for a stored NUL as well as at the end or on an error; only the record's state tells
// them apart.
char FBByteRead(FBufferRecord& fb) {
  if (fb.Pos >= fb.Count) {
    if (fb.Eof || fb.IoError) return 0;
    if (!FBufferFill(fb)) {
      WriteLog(3, "[FBByteRead] Read error on byte read");
      return 0;
    }
    if (fb.Count == 0) return 0;
  }
  return static_cast<char>(fb.Buffer[fb.Pos++]);
}

// The string ends at its NUL, or at the end of the file if there is none.
std::string FBStringReadNul(FBufferRecord& fb) {
  std::string s;
  for (;;) {
    if (fb.Pos >= fb.Count) {
      if (fb.Eof || fb.IoError || !FBufferFill(fb) || fb.Count == 0) break;
    }
    const uint8_t* p = fb.Buffer.data() + fb.Pos;
    size_t avail = fb.Count - fb.Pos;
    const void* z = std::memchr(p, 0, avail);
    size_t n = z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - p) : avail;
    // Past 255 characters the bytes are dropped but still stepped over, so the next read begins
    // behind the NUL and not inside this string.
    if (s.size() < kMaxLine) s.append(reinterpret_cast<const char*>(p), std::min(n, kMaxLine - s.size()));
    fb.Pos += static_cast<uint32_t>(n);
    if (z) {
      ++fb.Pos;  // the NUL
      break;
    }
  }
  return s;
}

// True only if a NUL was found and passed. Otherwise the rest of the file has been consumed; a
// plain end is silent, an error is logged.
bool FBSkipReadNul(FBufferRecord& fb) {
  for (;;) {
    if (fb.Pos >= fb.Count) {
      if (fb.Eof) return false;
      if (fb.IoError || !FBufferFill(fb)) {
        WriteLog(1, "[FBSkipReadNul] Read error on byte read");
        return false;
      }
      if (fb.Count == 0) return false;
    }
    const uint8_t* p = fb.Buffer.data() + fb.Pos;
    size_t avail = fb.Count - fb.Pos;
    const void* z = std::memchr(p, 0, avail);
    if (z) {
      fb.Pos += static_cast<uint32_t>(static_cast<const uint8_t*>(z) - p) + 1;
      return true;
    }
    fb.Pos = fb.Count;
  }
}

bool FBBlockRead(FBufferRecord& fb, void* destVoid, uint32_t count) {
  uint8_t* dest = static_cast<uint8_t*>(destVoid);
  if (fb.IoError) return false;
  // Once the end is known to be in the buffer, a request that is too large fails before anything
  // is copied, and the unread bytes stay available. If the end shows up only during the loop, the
  // bytes copied so far are consumed.
  if (count > fb.Count - fb.Pos && fb.Eof) return false;
  uint32_t done = 0;
  for (;;) {
    uint32_t take = std::min(count - done, fb.Count - fb.Pos);
    if (take) std::memcpy(dest + done, fb.Buffer.data() + fb.Pos, take);
    fb.Pos += take;
    done += take;
    // Tested before any fill, so a request that the buffer satisfies exactly causes no further
    // read.
    if (done == count) return true;
    if (fb.Eof) return false;
    if (!FBufferFill(fb)) {
      WriteLog(1, "[FBBlockRead] Buffer read failed");
      return false;
    }
    if (fb.Count == 0) return false;
  }
}

// Looks only at the buffered bytes and never fills, so false can also mean that the file goes on
// beyond the buffer.
bool FBBlockPeek(FBufferRecord& fb, void* dest, uint32_t count) {
  if (count > fb.Count - fb.Pos) return false;
  std::memcpy(dest, fb.Buffer.data() + fb.Pos, count);
  return true;
}

namespace {

// The common line, taken in a few instructions: enough bytes ahead, perhaps LFs left over from the
// line before, then text ending in CR within 255 characters. False sends the read the careful way.
// The same body twice: once for any processor, once compiled for AVX2.
#define CRV_FAST_MSG_LINE(SCAN)                                                   \
  const uint32_t pos = fb.Pos;                                                  \
  if (fb.Count - pos < kLookAhead) return false;                                \
  const uint8_t* buf = fb.Buffer.data() + pos;                                  \
  uint32_t lead = 0;                                                            \
  while (buf[lead] == '\n' && lead < 4) ++lead;                                 \
  const uint8_t* p = buf + lead;                                                \
  /* All 256 bytes scanned lie before Count: the look-ahead is 260. */          \
  const uint32_t n = SCAN(p);                                                   \
  if (n >= kMaxLine || p[n] != '\r') return false;                              \
  line.assign(reinterpret_cast<const char*>(p), n + 1);                         \
  fb.Pos = pos + lead + n + 1;                                                  \
  skipped += lead;                                                              \
  return true;

// A line of LF, "World", CR has lead 1 and n 5: six characters are stored, Pos moves by 7 and
// skipped grows by 1. Each false return comes before the first change to the record, line or
// skipped, so the careful path starts from the same state.
bool FastMsgLineSse2(FBufferRecord& fb, std::string& line, uint32_t& skipped) { CRV_FAST_MSG_LINE(ScanLineEndSse2) }

#if defined(__x86_64__) && defined(__GNUC__)
// The always_inline scan can only be inlined into a function compiled for the same target, so the
// whole body is repeated here instead of just calling the scan.
__attribute__((target("avx2,bmi"))) bool FastMsgLineAvx2(FBufferRecord& fb, std::string& line, uint32_t& skipped) {
  CRV_FAST_MSG_LINE(ScanLineEndAvx2)
}
#else
// Not called, as g_haveAvx2 is false here, but both branches in FastMsgLine have to compile.
bool FastMsgLineAvx2(FBufferRecord& fb, std::string& line, uint32_t& skipped) { CRV_FAST_MSG_LINE(ScanLineEndSse2) }
#endif
#undef CRV_FAST_MSG_LINE

inline bool FastMsgLine(FBufferRecord& fb, std::string& line, uint32_t& skipped) {
  return g_haveAvx2 ? FastMsgLineAvx2(fb, line, skipped) : FastMsgLineSse2(fb, line, skipped);
}

}  // namespace

bool FBMsgLineReadCount(FBufferRecord& fb, std::string& line, uint32_t& skipped) {
  skipped = 0;
  if (FastMsgLine(fb, line, skipped)) return true;
  // The fast attempt also fails when fewer than 260 bytes are buffered, so the buffer is topped up
  // and the attempt repeated below.
  if (fb.Count - fb.Pos < kLookAhead) EnsureLookAhead(fb);
  if (fb.Pos >= fb.Count) {
    line.clear();
    return false;
  }
  const uint8_t* p = fb.Buffer.data() + fb.Pos;
  // Only a NUL at the read position is consumed. One behind text ends that line and stays, so
  // "World" and a NUL give two results: "World", then the one-character line.
  if (*p == 0) {
    line.assign(1, '\0');
    ++fb.Pos;
    return true;
  }
  if (FastMsgLine(fb, line, skipped)) return true;
  return CollectMsgLine(fb, line, skipped, false);
}

bool FBMsgLineRead(FBufferRecord& fb, std::string& line) {
  uint32_t skipped = 0;
  if (FastMsgLine(fb, line, skipped)) return true;
  return FBMsgLineReadCount(fb, line, skipped);
}

bool FBTextLineRead(FBufferRecord& fb, std::string& line) {
  EnsureLookAhead(fb);
  line.clear();
  if (fb.Pos >= fb.Count) return false;
  const uint8_t* buf = fb.Buffer.data();
  uint32_t pos = fb.Pos;
  while (pos < fb.Count && line.size() < kMaxLine) {
    const uint8_t* p = buf + pos;
    const uint8_t* limit = buf + fb.Count;
    size_t room = kMaxLine - line.size();
    if (static_cast<size_t>(limit - p) > room) limit = p + room;
    const uint8_t* s = FindSpecial(p, limit);
    line.append(reinterpret_cast<const char*>(p), static_cast<size_t>(s - p));
    pos = static_cast<uint32_t>(s - buf);
    if (s == limit) continue;
    uint8_t c = *s;
    ++pos;
    // Dropped wherever it stands, not just before an LF, and the line continues.
    if (c == '\r') continue;
    if (c == '\n') {
      line.push_back('\r');
      break;
    }
    // Here the NUL is consumed and becomes the last character of the line, whereas the message
    // reads leave it for the next call.
    line.push_back('\0');
    break;
  }
  fb.Pos = pos;
  return true;
}

bool FBKludgeLineRead(FBufferRecord& fb, std::string& line) {
  EnsureLookAhead(fb);
  if (fb.Pos >= fb.Count) {
    // The line looks the same at the end of the data as at a real NUL; only the return value
    // differs.
    line.assign(1, '\0');
    return false;
  }
  if (fb.Buffer[fb.Pos] == 0) {
    line.assign(1, '\0');
    ++fb.Pos;
    return true;
  }
  uint32_t skipped = 0;
  return CollectMsgLine(fb, line, skipped, true);
}

bool FBSeekWrite(FBufferRecord& fb, int64_t& position, const void* data, uint32_t length) {
  // Moves nothing: asking for the current position just checks that the descriptor is usable.
  if (fb.File < 0 || ::lseek(fb.File, 0, SEEK_CUR) < 0) {
    WriteLogIoError(IoErrorCode(fb.File < 0 ? EBADF : errno), "[FBSeekWrite] Failed to get file position");
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t left = length;
  int64_t at = position;
  while (left > 0) {
    // pwrite takes its own offset, so the descriptor's position and FileOffset remain right for
    // the next fill. Bytes already in the read buffer keep their old content.
    ssize_t n = ::pwrite(fb.File, p, left, at);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as an I/O error, since repeating it might never end.
    if (n <= 0) {
      WriteLogIoError(IoErrorCode(n < 0 ? errno : EIO), "[FBSeekWrite] Failed to write block");
      return false;
    }
    p += n;
    at += n;
    left -= static_cast<uint32_t>(n);
  }
  // Reached only when everything is written; after a failure the caller's position is unchanged
  // although some bytes may be in the file.
  position = at;
  return true;
}

// ---- PackBuf ----

namespace {

void PackFlush() {
  if (g_used > 0 && g_flush) g_flush(g_pack.data(), static_cast<uint16_t>(g_used), g_context);
  // Reset even without a flush routine, in which case the bytes are discarded.
  g_used = 0;
}

uint32_t PackFree() { return static_cast<uint32_t>(g_pack.size()) - g_used; }

// Bytes into the buffer, flushing it whenever it fills: a run longer than the buffer goes through in
// pieces.
void PackPut(const void* data, size_t left) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (left > 0) {
    // After a flush the whole buffer is free, so each round copies at least one byte.
    if (PackFree() == 0) PackFlush();
    size_t take = std::min<size_t>(left, PackFree());
    std::memcpy(g_pack.data() + g_used, p, take);
    g_used += static_cast<uint32_t>(take);
    p += take;
    left -= take;
  }
}

}  // namespace

// Discards unflushed bytes; PackBuf and PackBuf_Block then store nothing until PackBufInit
// succeeds.
void PackBuf_Init() {
  g_flush = nullptr;
  g_eolMode = PackEolCr;
  g_context = nullptr;
  g_nulReplace = 0;
  g_pack.clear();
  g_packActive = false;
  g_used = 0;
  g_added = 0;
}

bool PackBufInit(PackBufFlushRoutine flush, uint8_t eolMode, void* context) {
  uint16_t allowed = 10000;
  if (!CalcMaxAllowedMem(allowed, 2000, 10000)) {
    WriteLog(1, "[PackBufInit] Low on memory!");
    return false;
  }
  // Only the bytes put in are ever read: the buffer is cleared only when it changes size.
  if (g_pack.size() != allowed) g_pack.assign(allowed, 0);
  g_packActive = true;
  g_flush = std::move(flush);
  g_eolMode = eolMode;
  g_context = context;
  // Cleared on each start, so PackBuf_SetNulReplace has to be called after PackBufInit.
  g_nulReplace = 0;
  g_used = 0;
  g_added = 0;
  return true;
}

bool PackBuf(std::string& line) {
  if (!g_packActive) return false;
  // The extra byte is for a CR that becomes CR LF: four bytes "abc" and CR take five. Flushing
  // early keeps a line that fits the buffer in one piece.
  if (line.size() + 1 > PackFree()) PackFlush();
  // One scan finds the first CR and any NUL.
  size_t cr = std::string::npos;
  bool nul = false;
  ScanCrNul(reinterpret_cast<const uint8_t*>(line.data()), line.size(), cr, nul);
  // A CR before the last character is only logged; it is stored unchanged, whatever the
  // end-of-line mode.
  if (cr != std::string::npos && cr + 1 != line.size()) {
    WriteLog(0, "[PackBuf] Eol case!");
    WriteLogCont("In: \"" + line + "\"");
  }
  if (g_nulReplace != 0 && nul) {
    for (char& c : line)
      if (c == '\0') {
        // Changes the caller's string, not just the stored copy.
        c = g_nulReplace;
        WriteLog(0, "Replaced NUL in body!");
      }
  }
  bool endsCr = !line.empty() && line.back() == '\r';
  size_t body = endsCr ? line.size() - 1 : line.size();
  PackPut(line.data(), body);
  size_t stored = body;
  if (endsCr) {
    const char* eol = g_eolMode == PackEolLf ? "\n" : g_eolMode == PackEolCrLf ? "\r\n" : "\r";
    size_t n = std::strlen(eol);
    // Needed for a line longer than the buffer, whose body may have filled it to the last byte.
    if (PackFree() < n) PackFlush();
    std::memcpy(g_pack.data() + g_used, eol, n);
    g_used += static_cast<uint32_t>(n);
    stored += n;
  }
  // Counts what was stored, not what was passed in: with PackEolCrLf, "abc" and CR add 5.
  g_added += static_cast<int32_t>(stored);
  return false;
}

// Stores the bytes as they are: no end-of-line conversion and no NUL replacement.
void PackBuf_Block(const void* data, uint16_t length) {
  if (!g_packActive) return;
  if (length + 1u > PackFree()) PackFlush();
  PackPut(data, length);
  g_added += length;
}

void PackBuf_SetNulReplace(char ch) { g_nulReplace = ch; }

int32_t PackBuf_TakeCount() {
  int32_t n = g_added;
  g_added = 0;
  return n;
}

void PackBuf_Done() {
  // Has to come before g_flush is cleared, or the remaining bytes would be discarded.
  PackFlush();
  g_packActive = false;
  g_flush = nullptr;
  g_context = nullptr;
}

}  // namespace crv

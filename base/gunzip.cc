// Gunzip on zlib: one inflate stream, reset at the start of every member.
#include "base/gunzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/format.h"

namespace base {
namespace {

constexpr uInt kChunk = 64 * 1024;
// The fixed part of a member's header. A bad header is only reported once
// this much of the member is in; a body that ends before that ends early.
constexpr uLong kFixedHeader = 10;

}  // namespace

struct Gunzip::State {
  z_stream Zs{};
  gz_header Head{};
  bool Ready = false;     // the stream is initialised
  bool InMember = false;  // a member has begun and not ended
  bool HeaderRead = false;
  uLong HeaderLen = 0;      // bytes of the current member's header
  uLong BadHeaderSeen = 0;  // non-zero: the header is bad; bytes of the member so far
  Failure Err;
  unsigned char Out[kChunk];

  // Decodes `data` (at most one uInt of it); false when decoding stopped,
  // for bad data (Err) or because the sink wants no more.
  bool inflateSome(std::string_view data, const Sink& sink);
  // What a failed inflate call means, or none while a bad header may yet
  // turn out to be a short body.
  Failure failureOf(int rc);
};

Gunzip::Gunzip() : state_(std::make_unique<State>()) {
  // 16 + MAX_WBITS: gzip members only, no zlib or raw deflate streams.
  state_->Ready = inflateInit2(&state_->Zs, 16 + MAX_WBITS) == Z_OK;
  if (!state_->Ready) state_->Err = Failure::New("gzip: out of memory");
}

Gunzip::~Gunzip() {
  if (state_->Ready) inflateEnd(&state_->Zs);
}

Failure Gunzip::Write(std::string_view data, const Sink& sink) {
  State& s = *state_;
  if (s.Err) return s.Err;
  if (s.BadHeaderSeen > 0) {
    s.BadHeaderSeen += data.size();
    if (s.BadHeaderSeen >= kFixedHeader) s.Err = Failure::New("gzip: invalid header");
    return s.Err;
  }
  while (!data.empty()) {
    const size_t n = std::min<size_t>(data.size(), size_t{1} << 30);
    if (!s.inflateSome(data.substr(0, n), sink)) break;
    data.remove_prefix(n);
  }
  return s.Err;
}

Failure Gunzip::End() const {
  if (state_->Err) return state_->Err;
  if (state_->InMember) return Failure::New("unexpected EOF");
  return {};
}

bool Gunzip::State::inflateSome(std::string_view data, const Sink& sink) {
  Zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  Zs.avail_in = static_cast<uInt>(data.size());
  // A full output buffer may leave text pending in the stream even when all
  // input is taken, so another call follows it.
  bool outFull = false;
  while (Zs.avail_in > 0 || outFull) {
    if (!InMember) {
      // These bytes start a member: the first one, or one more after an end.
      inflateReset(&Zs);
      inflateGetHeader(&Zs, &Head);
      InMember = true;
      HeaderRead = false;
    }
    Zs.next_out = Out;
    Zs.avail_out = kChunk;
    // Until the header is read, Z_BLOCK stops right after it, which tells
    // where the deflate data starts.
    const int rc = inflate(&Zs, HeaderRead ? Z_NO_FLUSH : Z_BLOCK);
    if (!HeaderRead && Head.done == 1) {
      HeaderRead = true;
      HeaderLen = Zs.total_in;
    }
    const uInt produced = kChunk - Zs.avail_out;
    outFull = Zs.avail_out == 0;
    if (produced > 0 && !sink(std::string_view(reinterpret_cast<const char*>(Out), produced))) {
      return false;
    }
    if (rc == Z_STREAM_END) {
      InMember = false;
      outFull = false;
    } else if (rc == Z_BUF_ERROR) {
      break;  // nothing more to do until more data comes
    } else if (rc != Z_OK) {
      Err = failureOf(rc);
      if (!Err) BadHeaderSeen = Zs.total_in + Zs.avail_in;
      return false;
    }
  }
  return true;
}

Failure Gunzip::State::failureOf(int rc) {
  if (rc == Z_MEM_ERROR) return Failure::New("gzip: out of memory");
  if (!HeaderRead) {
    if (Zs.total_in + Zs.avail_in < kFixedHeader) return {};
    return Failure::New("gzip: invalid header");
  }
  // The trailer holds the text's CRC-32 and its length.
  const char* msg = Zs.msg != nullptr ? Zs.msg : "";
  if (std::strcmp(msg, "incorrect data check") == 0 ||
      std::strcmp(msg, "incorrect length check") == 0) {
    return Failure::New("gzip: invalid checksum");
  }
  return Failf("flate: corrupt input before offset %d", Zs.total_in - HeaderLen);
}

}  // namespace base

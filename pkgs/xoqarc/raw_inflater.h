// Raw deflate decompression (no gzip or zlib wrapper) with ISA-L, which
// inflates several times faster than zlib.
#ifndef XOQARC_RAW_INFLATER_H_
#define XOQARC_RAW_INFLATER_H_

#include <cstddef>
#include <memory>
#include <string>

struct inflate_state;

namespace xoq::xoqarc {

class RawInflater {
 public:
  RawInflater();
  ~RawInflater();
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  // Starts a new deflate stream.
  void Reset();

  struct Step {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    // The end of the deflate stream was reached and all its data produced.
    bool finished = false;
    // The data does not decode.
    bool failed = false;
  };
  // Decompresses from in into out as far as either goes. The bytes of in not
  // consumed must be passed again (first) on the next call.
  Step Inflate(const char* in, std::size_t in_len, char* out, std::size_t out_len);

  // After the end of a stream: the bytes the inflater took from the input
  // beyond the last deflate byte (the start of the gzip trailer), which the
  // caller must read again. They sit whole in the inflater's bit buffer, so
  // they are taken from there, whichever input buffer they came from.
  std::string Overread() const;

 private:
  std::unique_ptr<inflate_state> state_;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_RAW_INFLATER_H_

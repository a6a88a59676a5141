/*
 * Builds records from byte views and flattens them again. Append keeps size_ and count_ in step
 * with the stored views.
 */
#include "pkgs/xoqcore/nfs/wire/xdr_record.h"

namespace xoq::nfs {

Record Record::Copy(std::string_view bytes) {
  auto owned = std::make_shared<std::string>(bytes);
  Record r;
  // The view shares ownership of the string, which keeps data valid after this function returns.
  r.Append(RecordView{reinterpret_cast<const uint8_t*>(owned->data()), owned->size(), owned});
  return r;
}

Record Record::Borrow(std::string_view bytes) {
  Record r;
  r.Append(RecordView{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), nullptr});
  return r;
}

void Record::Append(RecordView view) {
  if (view.size == 0) return;
  size_ += view.size;
  // The first view goes inline; view i after it lands in rest_[i - 1].
  if (count_ == 0) {
    first_ = std::move(view);
  } else {
    rest_.push_back(std::move(view));
  }
  ++count_;
}

std::string Record::ToString() const {
  std::string out;
  out.reserve(size_);
  for (std::size_t i = 0; i < count_; ++i) {
    const RecordView& v = view(i);
    out.append(reinterpret_cast<const char*>(v.data), v.size);
  }
  return out;
}

}  // namespace xoq::nfs

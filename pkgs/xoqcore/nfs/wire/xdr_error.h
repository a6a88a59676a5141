// Errors of the XDR codec.
//
// The codec reports a failure as an XdrError: a kind (what went wrong), the
// codec operation that met it and a description; an input/output failure
// keeps the read error as its cause. The text is "xdr:OPERATION: DESCRIPTION".
#ifndef XOQCORE_NFS_WIRE_XDR_ERROR_H_
#define XOQCORE_NFS_WIRE_XDR_ERROR_H_

#include <string>
#include <vector>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::nfs {

enum class XdrErrorKind {
  kBadArguments = 1,
  kUnsupportedType = 2,
  kBadEnumValue = 3,
  kOverflow = 4,
  kNilPointer = 5,
  kIO = 6,
};

class XdrError : public ErrorNode {
 public:
  XdrError(XdrErrorKind kind, std::string op, std::string description, Error cause)
      : kind_(kind), op_(std::move(op)), description_(std::move(description)),
        cause_(std::move(cause)) {}
  std::string Message() const override { return "xdr:" + op_ + ": " + description_; }
  std::vector<Error> Unwrap() const override {
    if (cause_) return {cause_};
    return {};
  }

  XdrErrorKind kind() const { return kind_; }
  const std::string& op() const { return op_; }
  const std::string& description() const { return description_; }

 private:
  XdrErrorKind kind_;
  std::string op_, description_;
  Error cause_;
};

Error NewXdrError(XdrErrorKind kind, std::string op, std::string description,
                  Error cause = nullptr);

// The end of a record met in the middle of a value ("unexpected EOF").
extern const Error kErrUnexpectedEOF;

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_WIRE_XDR_ERROR_H_

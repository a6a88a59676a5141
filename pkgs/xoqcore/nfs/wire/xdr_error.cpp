/*
 * Allocates XDR error nodes with shared ownership, moving the strings and the cause in, and
 * defines the shared end-of-record error.
 */
#include "pkgs/xoqcore/nfs/wire/xdr_error.h"

#include <memory>

namespace xoq::nfs {

Error NewXdrError(XdrErrorKind kind, std::string op, std::string description, Error cause) {
  return std::make_shared<XdrError>(kind, std::move(op), std::move(description),
                                    std::move(cause));
}

const Error kErrUnexpectedEOF = NewError("unexpected EOF");

}  // namespace xoq::nfs

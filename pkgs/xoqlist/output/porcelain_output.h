// The streaming output service (--porcelain, or -U without -R).
//
// Every batch is rendered and written as soon as it arrives, unsorted and
// without headers, in one write per batch, so the lines of a batch stay
// together while batches of different directories interleave. Nothing is
// held between batches: memory stays flat however large the tree.
#ifndef XOQLIST_OUTPUT_PORCELAIN_OUTPUT_H_
#define XOQLIST_OUTPUT_PORCELAIN_OUTPUT_H_

#include <atomic>
#include <memory>
#include <string>

#include "pkgs/xoqlist/output/formatter.h"
#include "pkgs/xoqlist/output/output_service.h"

namespace xoq::xoqlist::output {

class Porcelain : public Service {
 public:
  explicit Porcelain(std::shared_ptr<Formatter> formatter);

  // Writes "." and ".." of dir (each shown by its full printed path and
  // passed through the entry filter) when IncludeDot is on and AlmostAll
  // off; nothing for the operand group.
  void CompleteDirProcessing(const FilePtr& dir) override;
  int GetErrorCode() const override { return error_code_.load(std::memory_order_relaxed); }
  // Entries are shown by name, or by full printed path when
  // PrintElementFullPath is on or there is no parent. A failed entry is
  // left out and records 2 (permission denied) or 1; the formatter has
  // written its own message where it has one.
  void ProcessDirElements(const FileBatch& batch, const FilePtr& parent) override;
  // Writes the error's text and a newline to standard error at once.
  void ProcessDirErrorMessage(const std::string& path, const Error& err) override;

  const Formatter& formatter() const { return *formatter_; }

 private:
  // Renders entry alone and appends its text to out; records a failure.
  void RenderInto(const FilePtr& entry, bool full_path, std::string& out);

  std::shared_ptr<Formatter> formatter_;
  Settings settings_;
  std::atomic<int> error_code_{0};
};

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_PORCELAIN_OUTPUT_H_

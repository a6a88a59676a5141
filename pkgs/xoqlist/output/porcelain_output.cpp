/*
 * Filters a batch, renders the entries that pass into one local string and writes it with a single
 * call; the dot entries take the same path when a directory completes. Concurrent calls share the
 * formatter, a copy of its settings and an atomic error code, but never a text buffer.
 */
#include "pkgs/xoqlist/output/porcelain_output.h"

#include <fmt/format.h>

#include "pkgs/xoqcore/common/output.h"

namespace xoq::xoqlist::output {

Porcelain::Porcelain(std::shared_ptr<Formatter> formatter)
    : formatter_(std::move(formatter)), settings_(formatter_->GetSettings()) {}

void Porcelain::RenderInto(const FilePtr& entry, bool full_path, std::string& out) {
  Result<ElementInfo*> r = formatter_->ProcessElement(entry, full_path);
  if (r.err) {
    // The last failure wins: a 1 stored after a 2 replaces it.
    error_code_.store(EntryFailureCode(r.err), std::memory_order_relaxed);
  } else if (r.value != nullptr) {
    formatter_->AppendElementOutput(r.value, &out);
  }
  // An element can come back along with an error, so it is released on both paths, and only after
  // its text is appended.
  if (r.value != nullptr) r.value->Release();
}

void Porcelain::ProcessDirElements(const FileBatch& batch, const FilePtr& parent) {
  const bool full_path = settings_.PrintElementFullPath || parent == nullptr;
  std::string text;
  for (const FilePtr& entry : batch) {
    if (!IsListed(settings_, entry->Name())) continue;
    RenderInto(entry, full_path, text);
  }
  if (!text.empty()) Stdout().Write(text);
}

void Porcelain::ProcessDirErrorMessage(const std::string& path, const Error& err) {
  PrintError(ErrorText(err) + "\n");
}

void Porcelain::CompleteDirProcessing(const FilePtr& dir) {
  if (dir == nullptr || !settings_.IncludeDot || settings_.AlmostAll) return;
  std::string text;
  for (const char* name : {".", ".."}) {
    Result<FilePtr> dot = dir->Lookup(name);
    if (dot.err) {
      PrintError(fmt::format("error looking up {}/{}\n", dir->Path(), name));
      error_code_.store(1, std::memory_order_relaxed);
      // A failed "." does not keep ".." from being shown.
      continue;
    }
    if (!IsListed(settings_, dot.value->Name())) continue;
    RenderInto(dot.value, /*full_path=*/true, text);
  }
  if (!text.empty()) Stdout().Write(text);
}

}  // namespace xoq::xoqlist::output

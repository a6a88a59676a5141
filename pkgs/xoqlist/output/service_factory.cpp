/*
 * Builds the output service of a run in two steps: first the formatter, from the stored lookup,
 * file utilities and settings, then the service that takes it over. The class is local to this
 * file, so callers reach it through NewServiceFactory and the abstract interface.
 */
#include "pkgs/xoqlist/output/service_factory.h"

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqlist/output/formatter_factory.h"
#include "pkgs/xoqlist/output/porcelain_output.h"
#include "pkgs/xoqlist/output/post_processing_output.h"

namespace xoq::xoqlist::output {

namespace {

class serviceFactoryImpl : public ServiceFactory {  // NOLINT: the record's name
 public:
  serviceFactoryImpl(std::shared_ptr<LookupUtilitiesInterface> lookup, std::shared_ptr<const FileUtilities> files,
                     Settings settings)
      : lookup_(std::move(lookup)), files_(std::move(files)), settings_(std::move(settings)) {}

  Result<std::shared_ptr<Service>> Create(Format format, bool streaming) override {
    // The members are passed as copies, not moved, so Create can be called again with another
    // format.
    Result<FormatterPtr> f = CreateFormatter(format, lookup_, files_, settings_);
    // Checked before the value is moved into a service, so no service is made around a missing
    // formatter.
    if (f.err) {
      debuglog::Log("Error creating porcelain service");
      return f.err;
    }
    if (streaming) {
      debuglog::Log("Returning porcelain service");
      return std::shared_ptr<Service>(std::make_shared<Porcelain>(std::move(f.value)));
    }
    debuglog::Log("Wrapping porcelain service into PostProcessing service");
    // Leaves the piece size at its default, kWritePiece.
    return std::shared_ptr<Service>(std::make_shared<PostProcessing>(std::move(f.value)));
  }

 private:
  std::shared_ptr<LookupUtilitiesInterface> lookup_;
  std::shared_ptr<const FileUtilities> files_;
  Settings settings_;
};

}  // namespace

std::unique_ptr<ServiceFactory> NewServiceFactory(std::shared_ptr<LookupUtilitiesInterface> lookup,
                                                  std::shared_ptr<const FileUtilities> files, Settings settings) {
  return std::make_unique<serviceFactoryImpl>(std::move(lookup), std::move(files), std::move(settings));
}

}  // namespace xoq::xoqlist::output

// The output services' factory: holds what the formatters need and builds
// the formatter and the service of a run.
#ifndef XOQLIST_OUTPUT_SERVICE_FACTORY_H_
#define XOQLIST_OUTPUT_SERVICE_FACTORY_H_

#include <memory>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqlist/output/formatter.h"
#include "pkgs/xoqlist/output/output_service.h"
#include "pkgs/xoqlist/output/settings.h"

namespace xoq::xoqlist::output {

class ServiceFactory {
 public:
  virtual ~ServiceFactory() = default;
  // Builds the formatter of format (CreateFormatter) and over it the
  // streaming service (streaming) or the post-processing one, logging the
  // choice to the debug log. A formatter that cannot be built fails the
  // call with the formatter's error.
  virtual Result<std::shared_ptr<Service>> Create(Format format, bool streaming) = 0;
};

std::unique_ptr<ServiceFactory> NewServiceFactory(std::shared_ptr<LookupUtilitiesInterface> lookup,
                                                  std::shared_ptr<const FileUtilities> files, Settings settings);

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_SERVICE_FACTORY_H_

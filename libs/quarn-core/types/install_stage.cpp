#include "quarn-core/types/install_stage.hpp"

namespace quarn {

std::string_view InstallStage::name() const {
  switch (kind) {
    case Kind::verifying:
      return "Verifying";
    case Kind::cleaning:
      return "Cleaning";
    case Kind::downloading:
      return "Downloading";
    case Kind::finalizing:
      return "Finalizing";
  }
  return "Verifying";
}

}  // namespace quarn

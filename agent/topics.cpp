#include "agent/topics.h"

namespace agent {

Topics TopicsOf(std::string_view shop) {
  const std::string root = "tablica/v1/" + std::string(shop) + "/";
  return {root + "rates", root + "status", root + "online"};
}

}  // namespace agent

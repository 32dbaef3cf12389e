#include "chain/topics.h"

namespace chain {

Topics TopicsOf(std::string_view shop) {
  const std::string root = "tablica/v1/" + std::string(shop) + "/";
  return {root + "rates", root + "status", root + "online"};
}

}  // namespace chain

// A server built without the front end (no npm on the build machine): the page says so, and
// the JSON API under /api/ works all the same.
#include "webapi/WebAssets.h"

namespace server {

const WebAsset* findWebAsset(std::string_view path) {
  static const WebAsset page{
      "text/html; charset=UTF-8",
      "<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\"><title>Kaldora</title>"
      "<p>Веб-интерфейс не собран: сервер собран без npm (KALDORA_BUILD_WEB=OFF). "
      "Данные доступны через /api/.</p></html>"};
  return path == "/" ? &page : nullptr;
}

}  // namespace server

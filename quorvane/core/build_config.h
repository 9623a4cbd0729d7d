#pragma once

// Values fixed when the application was built.
namespace quorvane::buildConfig {

// The backend base address as given to the build (QUORVANE_API_BASE_URL), untrimmed.
const char *apiBaseUrl();

// One more CA certificate (PEM) that development builds trust; empty in a release build.
const char *extraCaPem();
// Where the satellite view's imagery services are in a development build (the development backend's address);
// empty in a release build, which uses the providers' hosts.
const char *devImageryUrl();
// The base map's vector source (the style's source "url"), and the backend address it was made from: empty when
// the tiles do not come from the backend (a release build, or a source given to the build).
const char *mapTilesUrl();
const char *mapTilesBackend();
// The product's web address (QUORVANE_WEB_URL), handed to new members with their access data.
const char *webUrl();

} // namespace quorvane::buildConfig

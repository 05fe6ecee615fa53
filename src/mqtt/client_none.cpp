// The publisher in a build without libmosquitto: connect() says so.
#include "mqtt/client.h"

std::unique_ptr<korvane_mqtt_detail::Backend> korvane_mqtt_detail::makeBackend(const Settings&) { return nullptr; }

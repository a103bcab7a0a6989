#pragma once
// The controller's objects as an LwM2M server must know them to type a device's values: one
// OMA object-definition document (LWM2M.xsd) per object, made from the controller catalogue.
#include "controller/Objects.h"

#include <string>
#include <string_view>

namespace lwm2m {

// The object-definition type of a resource ("Integer", "Boolean", "String").
std::string_view modelType(controller::ValueKind kind);

// The type of a single resource in an LwM2M server's REST API ("integer", "boolean", "string").
std::string_view restType(controller::ValueKind kind);

// The values the controller takes or gives, as the document writes them ("0..255"); empty
// where the catalogue knows no bound.
std::string modelRange(const controller::Resource& resource);

// The whole document of one object.
std::string objectModelXml(const controller::ObjectInfo& object);

// The file name an LwM2M server's models folder expects for it ("26243.xml").
std::string objectModelFileName(const controller::ObjectInfo& object);

}  // namespace lwm2m

#pragma once
#include "controller/Objects.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lwm2m {

// An LwM2M server's answer to a read, cut down to what the console's reply layout has room
// for: the head members status, valid, success, failure and content, then the instance's id
// and its resources, each only id and value, in ascending id order.
using Content = nlohmann::ordered_json;

// Nesting of an upstream answer by default: a read nests four deep.
constexpr int kDefaultMaxDepth = 16;

// The content of a successful read (HTTP 200, "status": "CONTENT", "success": true, an
// instance with a list of resources each having an integer id and a value that is a number,
// a boolean or a text); nullopt for anything else: an error, another shape, a body that is
// not JSON or nests objects and lists more than maxDepth deep.
std::optional<Content> readContent(unsigned httpStatus, std::string_view body,
                                   int maxDepth = kDefaultMaxDepth);

// The same, with each value in the reply layout's encoding of its resource's kind in the
// catalogue, whichever way the LwM2M server wrote it: the current servers send integers as
// texts ("61") and may send a boolean as "true"; the older ones send numbers as numbers.
// nullopt also when a value does not fit its kind (a text that is not a decimal integer, a
// fraction, a number for a text) or when the resources are not exactly the object's.
std::optional<Content> readContent(const controller::ObjectInfo& object, unsigned httpStatus,
                                   std::string_view body, int maxDepth = kDefaultMaxDepth);

// Whether an LwM2M server's answer to a write says the device took it (HTTP 200, "status":
// "CHANGED", "success": true), in the current shape and the older one alike.
bool writeChanged(unsigned httpStatus, std::string_view body, int maxDepth = kDefaultMaxDepth);

// The reply text the console reads: four blanks an indent, no final line end, 11 + 4N lines.
std::string replyText(const Content& content);

// The live readings' word at position 8 carries the controller's two request flags.
int flagWord(const Content& content);
void setFlagWord(Content& content, int word);

}  // namespace lwm2m

/*
 * Renders one catalogue object as an XML object definition and maps value kinds to type names. The
 * document is built by appending to a single string: the object's own fields first, then one item
 * per resource in catalogue order. Type, range and description of an item are each derived from
 * the resource's value kind, its write kind or both. Leaf elements pass through one helper that
 * escapes their text, so the derived strings stay plain. Nothing is kept between calls.
 */
#include "lwm2m/ObjectModel.h"

#include <string>

namespace lwm2m {
namespace {

using controller::ValueKind;
using controller::WriteKind;

// Replaces in one pass over the input, so the ampersand of an entity just written is not escaped
// again.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Only the value is escaped; the name goes out as given and must already be a valid XML name. An
// empty value still yields the element, as a self-closing tag. The indent must not be negative,
// since it is cast to an unsigned count.
void element(std::string& out, int indent, std::string_view name, std::string_view value) {
  out.append(static_cast<std::size_t>(indent), ' ');
  out += '<';
  out += name;
  if (value.empty()) {
    out += "/>\n";
    return;
  }
  out += '>';
  out += escaped(value);
  out += "</";
  out += name;
  out += ">\n";
}

// What a reader of the device's values needs beyond the name: how a coded value reads.
std::string description(const controller::Resource& resource) {
  std::string text(resource.meaning);
  switch (resource.kind) {
    case ValueKind::TemperatureByte:
      // By this rule byte 5 is 5 degrees and byte 133 is -(133 - 128) = -5, so it is not two's
      // complement.
      text +=
          ". Signed temperature byte: 0..127 are that many degrees Celsius, 128..255 are "
          "-(b - 128) degrees";
      break;
    case ValueKind::BitWord:
      text += ". A word of bits";
      break;
    case ValueKind::CodedName:
      text += ". A text of name codes";
      break;
    default:
      break;
  }
  // Depends on the write kind, not the value kind, so it can follow any of the texts above. The
  // quotes are escaped later, by element().
  if (resource.write == WriteKind::DayType) text += "; written as the text \"true\" or \"false\"";
  return text;
}

}  // namespace

std::string_view modelType(ValueKind kind) {
  switch (kind) {
    case ValueKind::Integer:
    case ValueKind::TemperatureByte:
    case ValueKind::BitWord:
      return "Integer";
    case ValueKind::Boolean:
      return "Boolean";
    case ValueKind::QuotedText:
    case ValueKind::CodedName:
      return "String";
  }
  // Reached only when the kind matches no case above.
  return "String";
}

// Groups the kinds exactly as modelType() does; a new kind belongs in both, or the document and
// the REST type would disagree.
std::string_view restType(ValueKind kind) {
  switch (kind) {
    case ValueKind::Integer:
    case ValueKind::TemperatureByte:
    case ValueKind::BitWord:
      return "integer";
    case ValueKind::Boolean:
      return "boolean";
    case ValueKind::QuotedText:
    case ValueKind::CodedName:
      return "string";
  }
  return "string";
}

// The write kind decides first, being the narrower bound: a Weekday resource gives 1..7 whatever
// its value kind. ReadOnly and DayType set no bound and fall through to the value kind, so a
// read-only BitWord gives 0..65535 and a read-only Integer an empty text.
std::string modelRange(const controller::Resource& resource) {
  switch (resource.write) {
    case WriteKind::Byte:
    case WriteKind::TemperatureByte:
      return "0..255";
    case WriteKind::Hour:
      return "0..23";
    case WriteKind::Minute:
      return "0..59";
    case WriteKind::Weekday:
      return "1..7";
    case WriteKind::ReadOnly:
    case WriteKind::DayType:
      break;
  }
  switch (resource.kind) {
    case ValueKind::TemperatureByte:
      return "0..255";
    case ValueKind::BitWord:
      return "0..65535";
    default:
      return {};
  }
}

std::string objectModelFileName(const controller::ObjectInfo& object) {
  return std::to_string(object.number) + ".xml";
}

std::string objectModelXml(const controller::ObjectInfo& object) {
  const std::string id = std::to_string(object.number);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<LWM2M xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:noNamespaceSchemaLocation=\"http://openmobilealliance.org/tech/profiles/LWM2M.xsd\">\n"
      "  <Object ObjectType=\"MODefinition\">\n";
  element(out, 4, "Name", object.meaning);
  std::string about = "Kaldora heating controller: " + std::string(object.meaning) + "; instance";
  // The leading "s" completes the word "instance": 0 and 0 end in "instance 0", 0 and 3 in
  // "instances 0 to 3".
  about += object.firstInstance == object.lastInstance
               ? " " + std::to_string(object.firstInstance)
               : "s " + std::to_string(object.firstInstance) + " to " +
                     std::to_string(object.lastInstance);
  element(out, 4, "Description1", about);
  element(out, 4, "ObjectID", id);
  // Objects of this number range are a vendor's own: their URN is of the "x" kind.
  element(out, 4, "ObjectURN", "urn:oma:lwm2m:x:" + id);
  element(out, 4, "LWM2MVersion", "1.0");
  element(out, 4, "ObjectVersion", "1.0");
  element(out, 4, "MultipleInstances",
          object.firstInstance == object.lastInstance ? "Single" : "Multiple");
  element(out, 4, "Mandatory", "Mandatory");
  out += "    <Resources>\n";
  for (const auto& resource : object.resources) {
    // Written by hand because element() has no attributes and closes its tag at once; the closing
    // tag follows the last field.
    out += "      <Item ID=\"" + std::to_string(resource.id) + "\">\n";
    element(out, 8, "Name", resource.meaning);
    element(out, 8, "Operations", resource.write == WriteKind::ReadOnly ? "R" : "RW");
    element(out, 8, "MultipleInstances", "Single");
    // The console reads every resource of an instance at once: a device must have them all.
    element(out, 8, "Mandatory", "Mandatory");
    element(out, 8, "Type", modelType(resource.kind));
    // With no known bound the text is empty and the element stays, self-closed.
    element(out, 8, "RangeEnumeration", modelRange(resource));
    element(out, 8, "Units", resource.units);
    element(out, 8, "Description", description(resource));
    out += "      </Item>\n";
  }
  out += "    </Resources>\n";
  element(out, 4, "Description2", "");
  out += "  </Object>\n</LWM2M>\n";
  return out;
}

}  // namespace lwm2m

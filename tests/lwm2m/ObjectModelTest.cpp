// The object-definition files the build wrote, parsed as an LwM2M server would parse them, and
// compared with the controller catalogue the gateway and the simulator work from.
#include "controller/Objects.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <filesystem>
#include <map>
#include <string>

namespace {

namespace pt = boost::property_tree;
using controller::ValueKind;
using controller::WriteKind;

// Throws if the file is missing, is not well-formed XML or has no LWM2M/Object element, which
// fails the calling test. Trimming whitespace lets the texts be compared exactly, whatever the
// indentation.
pt::ptree readModel(int object) {
  const auto path = std::filesystem::path(KALDORA_LWM2M_MODELS) / (std::to_string(object) + ".xml");
  pt::ptree tree;
  pt::read_xml(path.string(), tree, pt::xml_parser::trim_whitespace);
  return tree.get_child("LWM2M.Object");
}

TEST(ObjectModel, EveryObjectMatchesTheCatalogue) {
  // Takes in each number from the clock object to the weekly one, so a number in between without a
  // catalogue entry or a model file fails too.
  for (int number = controller::kClockObject; number <= controller::kWeeklyChangeObject; ++number) {
    SCOPED_TRACE(number);
    const auto& info = controller::objectInfo(number);
    const pt::ptree object = readModel(number);
    EXPECT_EQ(object.get<std::string>("<xmlattr>.ObjectType"), "MODefinition");
    EXPECT_EQ(object.get<int>("ObjectID"), number);
    EXPECT_EQ(object.get<std::string>("ObjectURN"), "urn:oma:lwm2m:x:" + std::to_string(number));
    EXPECT_EQ(object.get<std::string>("Name"), info.meaning);
    // An object whose first and last instance numbers are equal has just one instance.
    EXPECT_EQ(object.get<std::string>("MultipleInstances"),
              info.firstInstance == info.lastInstance ? "Single" : "Multiple");

    // Keyed by id, so the order of the items in the file does not matter.
    std::map<int, pt::ptree> items;
    for (const auto& [tag, item] : object.get_child("Resources")) {
      // The parser keeps XML comments as children with a tag of their own, so a comment directly
      // inside Resources would fail here.
      ASSERT_EQ(tag, "Item");
      EXPECT_TRUE(items.emplace(item.get<int>("<xmlattr>.ID"), item).second) << "a repeated id";
    }
    // Equal sizes, together with finding each catalogue id below, also prove that the file has no
    // extra resource.
    ASSERT_EQ(items.size(), info.resources.size());
    for (const auto& resource : info.resources) {
      SCOPED_TRACE(resource.id);
      // Must stop the test on a missing id, because the lookup with [] below would insert an empty
      // item and report misleading errors.
      ASSERT_TRUE(items.count(resource.id));
      const pt::ptree& item = items[resource.id];
      EXPECT_EQ(item.get<std::string>("Name"), resource.meaning);
      // Every kind of write other than ReadOnly is published as "RW"; none is write-only.
      EXPECT_EQ(item.get<std::string>("Operations"),
                resource.write == WriteKind::ReadOnly ? "R" : "RW");
      EXPECT_EQ(item.get<std::string>("Mandatory"), "Mandatory");
      EXPECT_EQ(item.get<std::string>("MultipleInstances"), "Single");
      EXPECT_EQ(item.get<std::string>("Units"), resource.units);
    }
  }
}

// The types and ranges a server checks a device's values against: one row per kind of value.
TEST(ObjectModel, TypesAndRangesFollowTheValueKinds) {
  // An empty `range` means the file must state no bounds, which is checked like any other value.
  struct Row {
    int object, resource;
    const char* type;
    const char* range;
  };
  const Row rows[] = {
      {controller::kClockObject, 0, "String", ""},                // date text
      {controller::kLiveObject, 0, "Integer", "0..255"},          // outdoor temperature byte
      {controller::kLiveObject, 1, "Integer", ""},                // temperature, no bound known
      {controller::kLiveObject, 9, "Integer", "0..65535"},        // alarm bits
      {controller::kBoilerObject, 0, "Integer", "0..255"},        // writable byte
      {controller::kBoilerObject, 7, "Boolean", ""},              // day type
      {controller::kCircuitObject, 10, "String", ""},             // coded name
      {controller::kDailyChange1Object, 1, "Integer", "0..255"},  // written temperature byte
      {controller::kDailyChange1Object, 2, "Integer", "0..23"},   // hour
      {controller::kDailyChange2Object, 3, "Integer", "0..59"},   // minute
      {controller::kWeeklyChangeObject, 6, "Integer", "1..7"},    // weekday
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.object) + "/" + std::to_string(row.resource));
    const pt::ptree object = readModel(row.object);
    // Without this flag, a row whose resource is absent from the file would compare nothing and
    // pass.
    bool found = false;
    for (const auto& [tag, item] : object.get_child("Resources")) {
      // Ids are matched by value, not position. For the row 9 of the live object, the loop skips
      // the other items and then expects "Integer" and "0..65535".
      if (item.get<int>("<xmlattr>.ID") != row.resource) continue;
      found = true;
      EXPECT_EQ(item.get<std::string>("Type"), row.type);
      EXPECT_EQ(item.get<std::string>("RangeEnumeration"), row.range);
    }
    EXPECT_TRUE(found);
  }
}

}  // namespace

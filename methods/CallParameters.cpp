/*
 * Turns a call body into its positional parameters by letting the JSON parser push events into a
 * reader, so no document is built. The reader tracks nesting depth and the last member name, and
 * fills the caller's struct as events arrive. Its contents count only once the whole body has
 * parsed, so the result is cleared on failure.
 */
#include "methods/CallParameters.h"

namespace server {
namespace {

using json = nlohmann::json;

// Depth 1 is the body object's members, depth 2 the elements of the array being read.
class ParametersReader : public json::json_sax_t {
 public:
  explicit ParametersReader(CallParameters& out) : out_(out) {}

  bool null() override { return scalar(CallParameters::Kind::Other); }
  bool boolean(bool) override { return scalar(CallParameters::Kind::Other); }
  bool number_integer(number_integer_t value) override { return number(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return number(json(value)); }
  // Integers too large for 64 bits also arrive here, so they are not kept as whole numbers.
  bool number_float(number_float_t, const string_t&) override {
    return scalar(CallParameters::Kind::Other);
  }
  bool string(string_t& value) override {
    if (auto* e = element(CallParameters::Kind::Text)) e->text = std::move(value);
    return true;
  }
  bool binary(binary_t&) override { return scalar(CallParameters::Kind::Other); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) object_ = true;
    // Must run before the depth grows: a nested object counts as one element, and its own members,
    // at depth 3, as none.
    scalar(CallParameters::Kind::Other);
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 1 && named_) {
      named_ = false;
      reading_ = true;
      out_.shaped = true;
      out_.count = 0;
      // With a repeated member, [1,2] then ["a"] must leave a count of 1 and no trace of the 2.
      for (auto& e : out_.elements) e = {};
    } else {
      scalar(CallParameters::Kind::Other);
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    // Closing an array nested in the parameters only returns to depth 2, so reading goes on.
    if (--depth_ == 1) reading_ = false;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) named_ = name == "_parameters";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed_ = true;
    return false;
  }

  bool valid() const { return !failed_ && object_; }

 private:
  // A value that is not the parameters' array: counted if it is an element of it, and a
  // "_parameters" that is not an array undoes an earlier one.
  bool scalar(CallParameters::Kind kind) {
    element(kind);
    return true;
  }
  bool number(json value) {
    if (auto* e = element(CallParameters::Kind::Integer)) e->number = std::move(value);
    return true;
  }
  CallParameters::Element* element(CallParameters::Kind kind) {
    if (depth_ == 1 && named_) {
      named_ = false;
      out_.shaped = false;
      out_.count = 0;
    }
    if (depth_ != 2 || !reading_) return nullptr;
    const std::size_t index = out_.count++;
    // Extra elements are counted but not stored: four give a count of 4, which a caller can tell
    // from three.
    if (index >= std::size(out_.elements)) return nullptr;
    out_.elements[index].kind = kind;
    return &out_.elements[index];
  }

  CallParameters& out_;
  int depth_ = 0;
  bool object_ = false;
  bool named_ = false;    // the member being read is "_parameters"
  bool reading_ = false;  // inside the "_parameters" array
  bool failed_ = false;
};

}  // namespace

CallParameters readCallParameters(std::string_view body) {
  CallParameters out;
  ParametersReader reader(out);
  // A body cut off after its array has already set shaped, hence the reset.
  if (!json::sax_parse(body, &reader) || !reader.valid()) out = {};
  return out;
}

}  // namespace server

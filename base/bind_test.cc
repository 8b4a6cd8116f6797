// The JSON reader by its rules, on a record with a field of every kind, and
// nesting of any depth.
#include "base/bind.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace base {
namespace {

// Takes only the parsed value, so the expected times come from the same RFC 3339 parser the reader
// uses; the cases give it only well-formed strings.
Time at(std::string_view s) { return Time::ParseRFC3339(s).Value; }

// The reader's message for a syntax error on the first line.
std::string syntaxError(int column, std::string_view what) {
  // The decoder prefixes "invalid JSON: " to the parser's message once its "[json.exception…] "
  // tag is cut off, so the expected text is that prefix and the parser's own wording.
  return Format("invalid JSON: parse error at line 1, column %d: syntax error while parsing %s",
                column, what);
}

// A record with a field of every kind. "link" and "tags" hold the letters
// that fold from outside ASCII; "Name" differs from "name" only in case.
struct Item {
  std::string Link;
  // Starts at 0, so an element that a longer array adds encodes with n 0 until a value is read
  // into it.
  int64_t N = 0;
  Time At;
};
// Name and Alias are bound to "name" and "Name", so the cases can tell which field a key chose.
struct Sample {
  std::string Name;
  std::string Alias;
  int64_t Count = 0;
  Time When;
  std::vector<std::string> Tags;
  Item One;
  std::vector<Item> Items;
};
constexpr Field kItemFields[] = {Bind<&Item::Link>("link"), Bind<&Item::N>("n"),
                                 Bind<&Item::At>("at")};
constexpr Binding kItem{"Item", kItemFields};
// "name" comes before "Name", so a key that matches neither exactly but folds to both, as "NAME",
// goes to Name; the record and record list fields name kItem as their element's binding.
constexpr Field kSampleFields[] = {
    Bind<&Sample::Name>("name"),           Bind<&Sample::Alias>("Name"),
    Bind<&Sample::Count>("count"),         Bind<&Sample::When>("when"),
    Bind<&Sample::Tags>("tags"),           Bind<&Sample::One>("one", &kItem),
    Bind<&Sample::Items>("items", &kItem),
};
constexpr Binding kSample{"Sample", kSampleFields};

// The value every case reads over: lists with old elements to read over.
Sample oldSample() {
  // Three tags and two items, so shorter arrays can be seen to cut the lists, longer ones to grow
  // them, and null elements to keep old values.
  Sample s;
  s.Name = "old";
  s.Count = 7;
  s.Tags = {"a", "b", "c"};
  s.Items = {{"x", 1, {}}, {"y", 2, {}}};
  return s;
}

// Each case reads into a fresh oldSample() and is compared, through EncodeJSON, with oldSample()
// after its Want, so every field at every depth is checked, times included.
TEST(Bind, DecodeReadsByTheRules) {
  using namespace std::string_literals;
  struct Case {
    std::string Name;
    std::string Body;
    std::string Err;                  // the whole failure, "" for none
    void (*Want)(Sample&) = nullptr;  // what the reading changes in oldSample()
  };
  // The reader's message for a time that fails to parse: the path of the field, then the time
  // parser's own failure.
  const std::string badTime = "decoding when: cannot parse \"yesterday\" as an RFC 3339 time";
  const Case cases[] = {
      {"every kind",
       R"({"name":"n","count":-12,"when":"2024-03-05T14:00:00+01:00","tags":["t"],)"
       R"("one":{"link":"l","n":0},"items":[{"n":5},{"link":"z"},{}]})",
       "",
       [](Sample& s) {
         s.Name = "n";
         s.Count = -12;
         s.When = at("2024-03-05T14:00:00+01:00");
         s.Tags = {"t"};
         s.One = {"l", 0, {}};
         // Three elements over the two old ones: element 0 keeps link "x" and takes n 5, element 1
         // keeps n 2 and takes link "z", and element 2 is new, so it has default values.
         s.Items = {{"x", 5, {}}, {"z", 2, {}}, {}};
       }},
      {"white space everywhere", " \r\n\t{ \"name\" : \"n\" , \"tags\" : [ \"p\" , \"q\" ] } ", "",
       [](Sample& s) {
         s.Name = "n";
         s.Tags = {"p", "q"};
       }},
      {"empty containers", R"({"tags":[],"items":[],"one":{}})", "",
       [](Sample& s) {
         s.Tags.clear();
         s.Items.clear();
       }},
      {"nulls keep fields, lists become empty",
       R"({"name":null,"when":null,"one":null,"count":null,"tags":null,"items":null})", "",
       [](Sample& s) {
         s.Tags.clear();
         s.Items.clear();
       }},
      {"null elements keep the old ones", R"({"tags":[null,"B",null,null],"items":[null,{"n":9}]})",
       "",
       [](Sample& s) {
         // A null element still takes a place in the list, but a string element is not a list, so
         // nothing is written: "a" and "c" stay, and the fourth place, added past the old three,
         // is an empty string.
         s.Tags = {"a", "B", "c", ""};
         s.Items[1].N = 9;
       }},
      {"a shorter array cuts the list", R"({"tags":["z"],"items":[{}]})", "",
       [](Sample& s) {
         s.Tags = {"z"};
         // When the array ends after one element, the list is resized down to that count; the kept
         // element is old element 0, untouched by the empty object.
         s.Items = {{"x", 1, {}}};
       }},
      {"escapes", R"({"name":"a\"b\\c\/d\b\f\n\r\t\u0026\u00e9\u20AC\ud83d\ude00\u0000"})", "",
       [](Sample& s) { s.Name = "a\"b\\c/d\b\f\n\r\t&\u00e9\u20ac\U0001F600\0"s; }},
      {"raw UTF-8", "{\"name\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}", "",
       [](Sample& s) { s.Name = "\u00e9\u20ac\U0001F600"; }},
      {"escaped key", R"({"n\u0061me":"k"})", "", [](Sample& s) { s.Name = "k"; }},
      {"folded keys", R"({"COUNT":3,"TaGs":["q"],"One":{"LINK":"l"}})", "",
       [](Sample& s) {
         s.Count = 3;
         s.Tags = {"q"};
         s.One.Link = "l";
       }},
      {"kelvin sign and long s fold",
       "{\"one\":{\"lin\xe2\x84\xaa\":\"l\"},\"tag\\u017f\":[\"q\"]}", "",
       [](Sample& s) {
         s.One.Link = "l";
         s.Tags = {"q"};
       }},
      {"exact key preferred, else the first that folds", R"({"Name":"a","NAME":"b"})", "",
       [](Sample& s) {
         // "Name" has an exact match and goes to Alias; "NAME" has none, so it goes to the first
         // key that folds, "name".
         s.Alias = "a";
         s.Name = "b";
       }},
      {"a repeated key: the last wins",
       R"({"count":1,"Count":3,"count":2,"tags":["p"],"tags":null})", "",
       [](Sample& s) {
         // Keys apply in document order, so count ends at 2 and the later null empties tags.
         s.Count = 2;
         s.Tags.clear();
       }},
      {"a repeated key: each value is read", R"({"name":5,"name":"x"})",
       "cannot decode number at \"name\": want a string", [](Sample& s) { s.Name = "x"; }},
      {"unknown values of every sort",
       R"({"x":{"a":[1,-0,1.5e3,-99999999999999999999,true,false,null,"s",{"b":[]}]},)"
       R"("y":[[],{}],"z":"\u0000","w":null,"v":18446744073709551616,"count":1})",
       "", [](Sample& s) { s.Count = 1; }},
      {"a known key inside an unknown one", R"({"x":{"name":"inner","one":{"n":3}},"count":1})", "",
       [](Sample& s) { s.Count = 1; }},
      {"unknown keys in nested records",
       R"({"one":{"x":[{"n":1}],"n":2},"items":[{"y":{},"n":3}]})", "",
       [](Sample& s) {
         // The unknown key x is skipped with everything inside it; the new items array has one
         // element, so old element 0 keeps its link "x" and the list is cut to one.
         s.One.N = 2;
         s.Items = {{"x", 3, {}}};
       }},
      {"trailing text", R"({"count":2} ]]] garbage {)", "", [](Sample& s) { s.Count = 2; }},
      {"a second value", R"({"count":2}{"count":3})", "", [](Sample& s) { s.Count = 2; }},
      {"byte-order mark", "\xef\xbb\xbf{\"count\":4}", "", [](Sample& s) { s.Count = 4; }},
      {"top level null", "null", ""},
      {"top level null, then text", "null x", ""},
      {"integer limits", R"({"count":-9223372036854775808,"one":{"n":9223372036854775807}})", "",
       [](Sample& s) {
         // INT64_MIN arrives as a signed integer; INT64_MAX arrives as an unsigned one and passes
         // the check that it is at most INT64_MAX.
         s.Count = INT64_MIN;
         s.One.N = INT64_MAX;
       }},
      {"first type failure reported, the rest read",
       R"({"name":5,"count":"x","tags":[1,"p"],"one":[],"items":[{"n":"q"},{"n":4}],"Name":"z"})",
       "cannot decode number at \"name\": want a string",
       [](Sample& s) {
         // Only name's failure is kept, yet reading goes on: count keeps 7, tags element 0 keeps
         // "a" and the list is cut to two, the array for "one" is skipped, items[0] keeps n 1, and
         // Alias still takes "z".
         s.Tags = {"a", "p"};
         s.Items[1].N = 4;
         s.Alias = "z";
       }},
      {"string for a list", R"({"tags":"t","count":1})",
       "cannot decode string at \"tags\": want an array", [](Sample& s) { s.Count = 1; }},
      {"array for a record", R"({"one":[{"n":1}],"count":1})",
       "cannot decode array at \"one\": want an object", [](Sample& s) { s.Count = 1; }},
      {"object for a string", R"({"name":{"name":"x"},"count":1})",
       "cannot decode object at \"name\": want a string", [](Sample& s) { s.Count = 1; }},
      {"number for a list element", R"({"items":[5,{"n":1}],"tags":[{}]})",
       "cannot decode number at \"items[0]\": want an object",
       [](Sample& s) {
         // The number leaves items[0] as it was; the object in tags is skipped whole, and the list
         // is still cut to the array's one element.
         s.Items[1].N = 1;
         s.Tags = {"a"};
       }},
      {"element path", R"({"items":[{},{"link":true}]})",
       "cannot decode bool at \"items[1].link\": want a string"},
      {"bool for an integer", R"({"count":true})",
       "cannot decode bool at \"count\": want a 64-bit integer"},
      {"fraction", R"({"count":1.0})", "cannot decode number at \"count\": want a 64-bit integer"},
      {"exponent", R"({"count":1e3})", "cannot decode number at \"count\": want a 64-bit integer"},
      {"beyond int64", R"({"count":9223372036854775808})",
       "cannot decode number at \"count\": want a 64-bit integer"},
      {"below int64", R"({"count":-9223372036854775809})",
       "cannot decode number at \"count\": want a 64-bit integer"},
      {"array at the top", R"([{"count":1}])",
       "cannot decode array at \"(top level)\": want an object"},
      {"string at the top", R"("count")",
       "cannot decode string at \"(top level)\": want an object"},
      {"bad time stops", R"({"count":3,"when":"yesterday","name":"n"})", badTime,
       [](Sample& s) { s.Count = 3; }},
      {"bad time overrides an earlier type failure", R"({"name":5,"when":"yesterday"})", badTime},
      {"number for a time stops", R"({"when":5,"count":1})",
       "cannot decode number at \"when\": want an RFC 3339 time string"},
      {"object for a time stops", R"({"when":{"a":1},"count":1})",
       "cannot decode object at \"when\": want an RFC 3339 time string"},
      {"bad time in a list keeps the elements read",
       R"({"items":[{"n":5},{"n":6,"at":"x"},{"n":7}],"count":1})",
       "decoding items[1].at: cannot parse \"x\" as an RFC 3339 time",
       [](Sample& s) {
         // The reading stops inside items[1], so the array's end is never reached: the list is not
         // cut, the third element is not read, and count keeps 7.
         s.Items[0].N = 5;
         s.Items[1].N = 6;
       }},
      {"bad time past the old elements", R"({"items":[{"n":5},{"n":6},{"n":7,"at":[]},{"n":8}]})",
       "cannot decode array at \"items[2].at\": want an RFC 3339 time string",
       [](Sample& s) {
         // The third element is added before its fields are read, so it exists with n 7 when the
         // array for "at" stops the reading; the fourth is never reached.
         s.Items[0].N = 5;
         s.Items[1].N = 6;
         s.Items.push_back({"", 7, {}});
       }},
      {"empty", "", "unexpected end of JSON input"},
      {"white space only", " \r\n\t", "unexpected end of JSON input"},
      {"not JSON", "<html>", syntaxError(1, "value - invalid literal; last read: '<'")},
      {"cut short after fields", R"({"count":1,"name":"n","items":[{"n":1})",
       syntaxError(39, "array - unexpected end of input; expected ']'")},
      {"cut short after a bad time", R"({"when":"yesterday",)",
       syntaxError(21, "object key - unexpected end of input; expected string literal")},
      {"number out of range", R"({"x":1e999})", "invalid JSON: number overflow parsing '1e999'"},
      {"missing comma", R"({"count":1 "name":"n"})",
       syntaxError(17, "object - unexpected string literal; expected '}'")},
      {"leading zero", R"({"count":01})",
       syntaxError(11, "object - unexpected number literal; expected '}'")},
      {"lone low surrogate", R"({"count":1,"name":"\udc00"})",
       syntaxError(25,
                   "value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF; "
                   "last read: '\"\\udc00'")},
      {"lone high surrogate", R"({"name":"\ud800x"})",
       syntaxError(16,
                   "value - invalid string: surrogate U+D800..U+DBFF must be followed by "
                   "U+DC00..U+DFFF; last read: '\"\\ud800x'")},
      {"control character", "{\"name\":\"a\x01\"}",
       syntaxError(11,
                   "value - invalid string: control character U+0001 (SOH) must be escaped to "
                   "\\u0001; last read: '\"a<U+0001>'")},
      {"invalid UTF-8", "{\"name\":\"\xc3\x28\"}",
       syntaxError(11, "value - invalid string: ill-formed UTF-8 byte; last read: '\"\xc3\x28'")},
      {"bad escape", R"({"name":"\x"})",
       syntaxError(
           11, "value - invalid string: forbidden character after backslash; last read: '\"\\x'")},
  };
  // The document as a whole is one Sample record, reached through the root field.
  const Field root = Root<Sample>(&kSample);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A null Want means the reading changes nothing.
    Sample want = oldSample();
    if (c.Want != nullptr) c.Want(want);
    Sample got = oldSample();
    const Failure err = DecodeJSON(c.Body, root, &got);
    EXPECT_EQ(err.Message(), c.Err);
    EXPECT_EQ(EncodeJSON(kSample, &got), EncodeJSON(kSample, &want));
  }
}

// A record that holds records of its own kind, to be read to any depth.
struct Tree {
  std::vector<Tree> Kids;
};
// Declared ahead so the field table can name kTree as the element binding of Tree's own list.
extern const Binding kTree;
constexpr Field kTreeFields[] = {Bind<&Tree::Kids>("kids", &kTree)};
constexpr Binding kTree{"Tree", kTreeFields};

// Nesting needs no limit: neither the parser nor the reader recurses per
// level, whether the levels are skipped or read.
TEST(Bind, DeepNestingReadsWithoutOverflowingTheStack) {
  // Deep enough that recursion per level would be likely to overflow a thread's stack.
  constexpr size_t kDepth = 100000;
  const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
  std::string objects;
  // Each level is an object whose one unknown key holds the next; the innermost value is 1.
  for (size_t i = 0; i < kDepth; i++) objects += "{\"x\":";
  objects += "1" + std::string(kDepth, '}');
  struct Case {
    std::string Name;
    std::string Body;
    std::string Err;
    int64_t Count;
  };
  // Count is checked after each case: 7, oldSample()'s value, shows that the reading set nothing,
  // as for an array at the top, which is skipped whole, or for a syntax error, which stops before
  // anything is read. In "unterminated", the column 100006 is the 5 characters of {"x": plus the
  // 100000 brackets, plus one.
  const Case cases[] = {
      {"arrays in an unknown key", "{\"x\":" + arrays + ",\"count\":1}", "", 1},
      {"objects in an unknown key", "{\"x\":" + objects + ",\"count\":1}", "", 1},
      {"arrays as the document", arrays, "cannot decode array at \"(top level)\": want an object",
       7},
      {"arrays for a list element", "{\"items\":[" + arrays + "],\"count\":1}",
       "cannot decode array at \"items[0]\": want an object", 1},
      {"objects for a string", "{\"name\":" + objects + ",\"count\":1}",
       "cannot decode object at \"name\": want a string", 1},
      {"unterminated", "{\"x\":" + std::string(kDepth, '['),
       syntaxError(100006, "value - unexpected end of input; expected '[', '{', or a literal"), 7},
      {"after the first value", "{\"count\":1}" + arrays, "", 1},
  };
  const Field root = Root<Sample>(&kSample);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Sample got = oldSample();
    const Failure err = DecodeJSON(c.Body, root, &got);
    EXPECT_EQ(err.Message(), c.Err);
    EXPECT_EQ(got.Count, c.Count);
  }

  std::string trees;
  // 100000 nested records, each holding a one-element kids list except the innermost, whose list
  // is empty.
  for (size_t i = 0; i < kDepth; i++) trees += "{\"kids\":[";
  for (size_t i = 0; i < kDepth; i++) trees += "]}";
  Tree tree;
  const Failure err = DecodeJSON(trees, Root<Tree>(&kTree), &tree);
  EXPECT_FALSE(err) << err.Message();
  // Counted, and taken apart, one level at a time: the destructor would
  // recurse.
  size_t depth = 1;
  while (!tree.Kids.empty()) {
    ASSERT_EQ(tree.Kids.size(), 1u);
    // The kid is moved out to a local first, so it is not the source of an assignment that frees
    // the vector holding it; what is freed then holds only an emptied kid.
    Tree kid = std::move(tree.Kids[0]);
    tree = std::move(kid);
    depth++;
  }
  // Depth starts at 1 for the outermost record and grows by one per level, so a full reading gives
  // kDepth.
  EXPECT_EQ(depth, kDepth);
}

}  // namespace
}  // namespace base

/*
 * Tests the forge record decoders on task lists and releases, a task's Active, OK and Duration,
 * and the bind readers themselves. The last test runs each body through the quick reader, the full
 * reader and DecodeJSON, each from the same old value. It checks that the quick reader accepts
 * exactly the cases marked for it. Where it accepts, its result must encode the same as the full
 * reader's. For every case, DecodeJSON must give the full reader's message and result.
 */
#include "gitea/bind.h"

#include <gtest/gtest.h>

#include "gitea/records.h"

namespace gitea {
namespace {

// Builds an expected time from the text's parse Value; the failure half of the result is not
// checked.
Time at(std::string_view s) { return Time::ParseRFC3339(s).Value; }

TEST(Records, DecodeTaskList) {
  struct Case {
    std::string Name;
    std::string Body;
    std::string Err;  // substring of the failure; "" for success
    // IDs of the records left in the list after decoding, failed or not: a record created but
    // whose id never arrived shows as 0.
    std::vector<int64_t> IDs;
  };
  // On failure, how much is kept differs. A bad time stops at the first record, so only {1} is
  // left. A string where a string field wants a number still reads both records, so {9, 10} is
  // left.
  const Case cases[] = {
      {"plain", R"({"workflow_runs":[{"id":1},{"id":2}],"total_count":2})", "", {1, 2}},
      {"trailing text ignored", R"({"workflow_runs":[{"id":7}]} garbage {)", "", {7}},
      {"upper-case key", R"({"Workflow_Runs":[{"ID":5}]})", "", {5}},
      {"exact key preferred over folded", R"({"workflow_runs":[{"Id":3,"id":4}]})", "", {4}},
      {"kelvin sign folds to k", "{\"wor\xe2\x84\xaa" "flow_runs\":[{\"id\":1}]}", "", {1}},
      {"null list", R"({"workflow_runs":null})", "", {}},
      {"id as string", R"({"workflow_runs":[{"id":"12"}]})", "workflow_runs[0].id", {0}},
      {"float id", R"({"workflow_runs":[{"id":1.0}]})", "want a 64-bit integer", {0}},
      {"exponent id", R"({"workflow_runs":[{"id":1e3}]})", "want a 64-bit integer", {0}},
      {"id beyond int64", R"({"workflow_runs":[{"id":9223372036854775808}]})", "integer", {0}},
      {"largest id", R"({"workflow_runs":[{"id":9223372036854775807}]})", "",
       {9223372036854775807}},
      {"top level array", R"([1,2])", "want an object", {}},
      {"empty body", "", "unexpected end of JSON input", {}},
      {"truncated", R"({"workflow_runs":[{"id":1)", "invalid JSON", {}},
      {"not json", "<html>", "invalid JSON", {}},
      {"bad time stops", R"({"workflow_runs":[{"id":1,"created_at":"yesterday"},{"id":2}]})",
       "workflow_runs[0].created_at", {1}},
      {"time as number stops", R"({"workflow_runs":[{"updated_at":5},{"id":2}]})",
       "RFC 3339", {0}},
      {"type error keeps reading", R"({"workflow_runs":[{"name":5,"id":9},{"id":10}]})",
       "workflow_runs[0].name", {9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TaskList list;
    const Failure err = DecodeTaskList(c.Body, &list);
    if (c.Err.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      // Only a substring of the message is matched, and the IDs are checked below even when
      // decoding failed.
      EXPECT_NE(err.Message().find(c.Err), std::string::npos) << err.Message();
    }
    std::vector<int64_t> ids;
    for (const Task& t : list.WorkflowRuns) ids.push_back(t.ID);
    EXPECT_EQ(ids, c.IDs);
  }
}

// One record with every task field plus an unknown nested "extra" value, which must be passed over
// without error.
TEST(Records, DecodeTaskFields) {
  TaskList list;
  const Failure err = DecodeTaskList(R"({"workflow_runs":[{
      "id": 4660, "name": "build", "head_branch": "main", "run_number": 42,
      "status": "success", "display_title": "Fix it", "workflow_id": "ci.yml",
      "url": "http://x/1", "created_at": "2024-03-05T14:00:00Z",
      "updated_at": "2024-03-05T14:01:29.5Z", "run_started_at": "2024-03-05T15:00:00+01:00",
      "extra": {"nested": [1, 2, {"deep": null}]}}]})",
                                     &list);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(list.WorkflowRuns.size(), 1u);
  const Task& t = list.WorkflowRuns[0];
  EXPECT_EQ(t.ID, 4660);
  EXPECT_EQ(t.Name, "build");
  EXPECT_EQ(t.HeadBranch, "main");
  EXPECT_EQ(t.RunNumber, 42);
  EXPECT_EQ(t.Status, "success");
  EXPECT_EQ(t.DisplayTitle, "Fix it");
  EXPECT_EQ(t.WorkflowID, "ci.yml");
  EXPECT_EQ(t.URL, "http://x/1");
  EXPECT_EQ(t.CreatedAt, at("2024-03-05T14:00:00Z"));
  // The "+01:00" suffix of run_started_at is kept as an offset of 3600 seconds.
  EXPECT_EQ(t.RunStartedAt.Offset(), 3600);
  // Duration is 89.5 s. run_started_at 15:00+01:00 is 14:00:00Z, and updated_at is 14:01:29.5Z.
  EXPECT_EQ(t.Duration(), Millis(89500));
}

// Releases arrive as a top-level array. A null assets list decodes empty, and a null published_at
// leaves the zero time.
TEST(Records, DecodeReleases) {
  std::vector<Release> rels;
  const Failure err = DecodeReleases(R"([
      {"tag_name":"v1.2","name":"One two","published_at":"2024-03-05T14:07:00Z",
       "assets":[{"name":"a.tar.gz","size":1536,"browser_download_url":"http://x/a"},
                 {"name":"b","size":0,"browser_download_url":"http://x/b"}]},
      {"tag_name":"v1.1","assets":null,"published_at":null}])",
                                      &rels);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(rels.size(), 2u);
  EXPECT_EQ(rels[0].TagName, "v1.2");
  EXPECT_EQ(rels[0].Name, "One two");
  EXPECT_EQ(rels[0].PublishedAt, at("2024-03-05T14:07:00Z"));
  ASSERT_EQ(rels[0].Assets.size(), 2u);
  EXPECT_EQ(rels[0].Assets[0].Size, 1536);
  EXPECT_EQ(rels[0].Assets[1].DownloadURL, "http://x/b");
  EXPECT_TRUE(rels[1].Assets.empty());
  EXPECT_TRUE(rels[1].PublishedAt.IsZero());

  std::vector<Release> none;
  // An object where an array is wanted must fail with "want an array".
  EXPECT_NE(DecodeReleases(R"({"tag_name":"v1"})", &none).Message().find("want an array"),
            std::string::npos);
}

TEST(Records, ActiveOkAndDuration) {
  struct Case {
    std::string Status;
    std::string Started;  // "" leaves the zero time
    std::string Updated;
    bool Active;
    bool OK;
    Duration Want;
  };
  // Status is matched case-sensitively, so "Success" is neither active nor OK. Duration is zero
  // when either time is missing, when the start is in year 1, or when the update precedes the
  // start (the "cancelled" row). "skipped" counts as OK, with 0.4 s giving Millis(400).
  const Case cases[] = {
      {"running", "2024-01-01T00:00:00Z", "2024-01-01T00:01:00Z", true, false, {}},
      {"waiting", "", "", true, false, {}},
      {"blocked", "", "", true, false, {}},
      {"success", "2024-01-01T00:00:00Z", "2024-01-01T01:00:00Z", false, true, Seconds(3600)},
      {"skipped", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00.4Z", false, true, Millis(400)},
      {"failure", "2024-01-01T00:00:00Z", "2024-01-01T00:00:30Z", false, false, Seconds(30)},
      {"Success", "", "", false, false, {}},
      {"success", "", "2024-01-01T00:01:00Z", false, true, {}},
      {"success", "0001-01-01T00:00:00Z", "2024-01-01T00:01:00Z", false, true, {}},
      {"success", "2024-01-01T00:00:00Z", "", false, true, {}},
      {"cancelled", "2024-01-01T00:01:00Z", "2024-01-01T00:00:00Z", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Status + " " + c.Started + " " + c.Updated);
    Task t;
    t.Status = c.Status;
    if (!c.Started.empty()) t.RunStartedAt = at(c.Started);
    if (!c.Updated.empty()) t.UpdatedAt = at(c.Updated);
    EXPECT_EQ(t.Active(), c.Active);
    EXPECT_EQ(t.OK(), c.OK);
    EXPECT_EQ(t.Duration(), c.Want);
  }
}

TEST(Bind, DeepNestingIsAFailureNotACrash) {
  // 200000 opening brackets go far past the quick reader's depth limit of 64. The test requires
  // only that a failure comes back.
  const std::string deep = "{\"workflow_runs\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  TaskList list;
  const Failure err = DecodeTaskList(deep, &list);
  EXPECT_TRUE(err);
}

// A record with a field of every kind, for comparing the two readers.
struct Item {
  std::string Label;
  int64_t N = 0;
};
struct Sample {
  std::string Name;
  int64_t Count = 0;
  Time When;
  std::vector<std::string> Tags;
  Item One;
  std::vector<Item> Items;
};
constexpr Field kItemFields[] = {Bind<&Item::Label>("label"), Bind<&Item::N>("n")};
constexpr Binding kItem{"Item", kItemFields};
// Both record-valued fields, the single Item and the Item list, name kItem as their nested
// binding.
constexpr Field kSampleFields[] = {
    Bind<&Sample::Name>("name"),     Bind<&Sample::Count>("count"),
    Bind<&Sample::When>("when"),     Bind<&Sample::Tags>("tags"),
    Bind<&Sample::One>("one", &kItem), Bind<&Sample::Items>("items", &kItem),
};
constexpr Binding kSample{"Sample", kSampleFields};

// The value the readers start from: lists with old elements to read over.
Sample oldSample() {
  // The old values let the cases show lists being read over and cut. For example, old tags a, b, c
  // read against ["t"] leave just "t". Scalar fields keep their old values under null.
  Sample s;
  s.Name = "old";
  s.Count = 7;
  s.Tags = {"a", "b", "c"};
  s.Items = {{"x", 1}, {"y", 2}};
  return s;
}

TEST(Bind, QuickReaderTakesForgeAnswersAndAgreesWithTheFullReader) {
  struct Case {
    std::string Name;
    std::string Body;
    bool Quick;  // whether the quick reader takes it
  };
  // The first group must be accepted by the quick reader, the second refused. "largest quick
  // integer" has 18 digits and "19 digits" has one more, the first length integer() rejects.
  // "leading zero" fails because integer() stops after a lone 0 and the record then finds '1'
  // where it needs ',' or '}'. "trailing text" and "top level null" pass because nothing after the
  // value is checked.
  const Case cases[] = {
      {"every kind",
       R"({"name":"n","count":-12,"when":"2024-03-05T14:00:00+01:00","tags":["t"],)"
       R"("one":{"label":"l","n":0},"items":[{"n":5},{"label":"z"},{}]})",
       true},
      {"white space everywhere", " \r\n\t{ \"name\" : \"n\" , \"tags\" : [ \"p\" , \"q\" ] } ", true},
      {"empty containers", R"({"tags":[],"items":[],"one":{}})", true},
      {"nulls keep fields, empty lists", R"({"name":null,"when":null,"one":null,"tags":null,"items":null})", true},
      {"escapes", R"({"name":"a\"b\\c\/d\b\f\n\r\t\u0026\u00e9\u20ac\ud83d\ude00\u0000"})", true},
      {"raw UTF-8", "{\"name\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}", true},
      {"escaped key", R"({"n\u0061me":"k"})", true},
      {"folded key", R"({"NAME":"k","Count":3})", true},
      {"unknown values of every sort",
       R"({"x":{"a":[1,-0,true,false,null,"s",{"b":[]}]},"y":[[]],"count":1})", true},
      {"largest quick integer", R"({"count":999999999999999999})", true},
      {"trailing text", R"({"count":2} ]]] garbage)", true},
      {"top level null", "null", true},
      {"19 digits", R"({"count":1000000000000000000})", false},
      {"float in an unknown key", R"({"x":1.5,"count":2})", false},
      {"exponent", R"({"count":1e3})", false},
      {"key given twice", R"({"count":1,"count":2})", false},
      {"key given twice, once folded", R"({"Count":"x","count":2})", false},
      {"byte-order mark", "\xef\xbb\xbf{\"count\":4}", false},
      {"type mismatch", R"({"name":5,"count":3})", false},
      {"bool for an int", R"({"count":true})", false},
      {"bad time", R"({"count":3,"when":"yesterday","name":"n"})", false},
      {"lone low surrogate", R"({"name":"\udc00"})", false},
      {"lone high surrogate", R"({"name":"\ud800x"})", false},
      {"control character", "{\"name\":\"a\x01\"}", false},
      {"invalid UTF-8", "{\"name\":\"\xc3\x28\"}", false},
      {"surrogate in UTF-8", "{\"name\":\"\xed\xa0\x80\"}", false},
      {"bad escape", R"({"name":"\x"})", false},
      {"leading zero", R"({"count":01})", false},
      {"truncated", R"({"items":[{"n":1})", false},
      {"missing comma", R"({"count":1 "name":"n"})", false},
      {"deep unknown value", "{\"x\":" + std::string(70, '[') + std::string(70, ']') + "}", false},
      {"empty", "", false},
  };
  // One root field for Sample, shared by all three readers.
  const Field root = Root<Sample>(&kSample);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Sample quick = oldSample();
    EXPECT_EQ(bind_detail::decodeDirect(c.Body, root, &quick), c.Quick);
    Sample full = oldSample();
    const Failure fullErr = bind_detail::decodeDocument(c.Body, root, &full);
    if (c.Quick) {
      EXPECT_FALSE(fullErr) << fullErr.Message();
      // Results are compared through their JSON encoding rather than field by field.
      EXPECT_EQ(EncodeJSON(kSample, &quick), EncodeJSON(kSample, &full));
    }
    // Whichever reader takes it, the result is the full reader's.
    Sample got = oldSample();
    const Failure err = DecodeJSON(c.Body, root, &got);
    // DecodeJSON must give the full reader's message even for bodies the quick reader takes, so
    // the quick path may not change outcomes.
    EXPECT_EQ(err.Message(), fullErr.Message());
    EXPECT_EQ(EncodeJSON(kSample, &got), EncodeJSON(kSample, &full));
  }
}

}  // namespace
}  // namespace gitea

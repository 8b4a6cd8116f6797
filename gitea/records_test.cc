// The forge's records read from their JSON answers, and the properties of a
// task: whether it is active, whether it ended well, how long it ran.
#include "gitea/records.h"

#include <gtest/gtest.h>

using base::Duration;
using base::Failure;
using base::Millis;
using base::Seconds;
using base::Time;

namespace gitea {
namespace {

// Takes the parsed time and ignores its failure, so every string passed here must be valid RFC
// 3339.
Time at(std::string_view s) { return Time::ParseRFC3339(s).Value; }

TEST(Records, DecodeTaskList) {
  struct Case {
    std::string Name;
    std::string Body;
    // The check is a substring search of the message, so a case only needs to name a stable part
    // of it, such as the field path or the expected kind.
    std::string Err;  // substring of the failure; "" for success
    std::vector<int64_t> IDs;
  };
  // Each case also lists the IDs expected in WorkflowRuns, even on failure, because decoding keeps
  // the records read so far. "id as string" expects {0}: the task is kept with its default ID.
  // "bad time stops" expects {1}: the first task's id was read before its bad time, and the second
  // task is never read. "type error keeps reading" expects {9, 10}: a wrong-typed name fails but
  // the decoding still goes on.
  const Case cases[] = {
      {"plain", R"({"workflow_runs":[{"id":1},{"id":2}],"total_count":2})", "", {1, 2}},
      {"trailing text ignored", R"({"workflow_runs":[{"id":7}]} garbage {)", "", {7}},
      {"upper-case key", R"({"Workflow_Runs":[{"ID":5}]})", "", {5}},
      {"folded then exact key: the last wins", R"({"workflow_runs":[{"Id":3,"id":4}]})", "", {4}},
      {"exact then folded key: the last wins", R"({"workflow_runs":[{"id":4,"ID":3}]})", "", {3}},
      {"kelvin sign folds to k",
       "{\"wor\xe2\x84\xaa"
       "flow_runs\":[{\"id\":1}]}",
       "",
       {1}},
      {"null list", R"({"workflow_runs":null})", "", {}},
      {"id as string", R"({"workflow_runs":[{"id":"12"}]})", "workflow_runs[0].id", {0}},
      {"float id", R"({"workflow_runs":[{"id":1.0}]})", "want a 64-bit integer", {0}},
      {"exponent id", R"({"workflow_runs":[{"id":1e3}]})", "want a 64-bit integer", {0}},
      {"id beyond int64", R"({"workflow_runs":[{"id":9223372036854775808}]})", "integer", {0}},
      {"largest id",
       R"({"workflow_runs":[{"id":9223372036854775807}]})",
       "",
       {9223372036854775807}},
      {"top level array", R"([1,2])", "want an object", {}},
      {"empty body", "", "unexpected end of JSON input", {}},
      {"truncated", R"({"workflow_runs":[{"id":1)", "invalid JSON", {}},
      {"not json", "<html>", "invalid JSON", {}},
      {"bad time stops",
       R"({"workflow_runs":[{"id":1,"created_at":"yesterday"},{"id":2}]})",
       "workflow_runs[0].created_at",
       {1}},
      {"time as number stops", R"({"workflow_runs":[{"updated_at":5},{"id":2}]})", "RFC 3339", {0}},
      {"type error keeps reading",
       R"({"workflow_runs":[{"name":5,"id":9},{"id":10}]})",
       "workflow_runs[0].name",
       {9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TaskList list;
    const Failure err = DecodeTaskList(c.Body, &list);
    if (c.Err.empty()) {
      // A Failure tests true when it holds an error; its message is printed so an unexpected
      // failure shows why.
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_NE(err.Message().find(c.Err), std::string::npos) << err.Message();
    }
    std::vector<int64_t> ids;
    for (const Task& t : list.WorkflowRuns) ids.push_back(t.ID);
    // Compared for failing cases too, which pins down how far decoding got before or despite the
    // failure.
    EXPECT_EQ(ids, c.IDs);
  }
}

TEST(Records, DecodeTaskFields) {
  TaskList list;
  // The unknown "extra" field, with nested arrays, objects and null, must be skipped without a
  // failure.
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
  // The +01:00 offset is kept, expressed in seconds, and not folded away to UTC.
  EXPECT_EQ(t.RunStartedAt.Offset(), 3600);
  // Traced: run_started_at 15:00:00+01:00 is 14:00:00Z, and updated_at is 14:01:29.5Z, so the
  // difference is 89.5 s, that is 89500 ms.
  EXPECT_EQ(t.Duration(), Millis(89500));
}

TEST(Records, DecodeReleases) {
  std::vector<Release> rels;
  // The second release has null assets and a null published_at, which must decode to an empty
  // vector and a zero time.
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
  // An object where a list of releases is expected must fail with "want an array".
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
  // Active jobs give a zero duration even with both times set ("running"). "Success" is neither
  // active nor OK, so the status match is case-sensitive. The year-1 start is expected to give
  // zero like an unset start. "cancelled" ends before it starts, so its negative difference gives
  // zero.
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
    // An empty string leaves the field at its default zero time instead of calling at.
    if (!c.Started.empty()) t.RunStartedAt = at(c.Started);
    if (!c.Updated.empty()) t.UpdatedAt = at(c.Updated);
    EXPECT_EQ(t.Active(), c.Active);
    EXPECT_EQ(t.OK(), c.OK);
    EXPECT_EQ(t.Duration(), c.Want);
  }
}

}  // namespace
}  // namespace gitea

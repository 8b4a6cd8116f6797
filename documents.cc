// The --json documents. A value the server did not give (an empty string, a
// zero ID, an unset time) is written as null.
#include "documents.h"

#include "base/json_writer.h"
#include "base/time.h"
#include "doctor.h"

namespace runhound {
namespace {

using base::JSONWriter;

void textField(JSONWriter& w, std::string_view key, std::string_view value) {
  w.Key(key);
  if (value.empty()) {
    w.Null();
  } else {
    w.String(value);
  }
}

// IDs and run numbers start at 1: 0 means the server did not say.
void idField(JSONWriter& w, std::string_view key, int64_t value) {
  w.Key(key);
  if (value == 0) {
    w.Null();
  } else {
    w.Int(value);
  }
}

// Gitea writes an unset time as the zero time or as the Unix epoch.
bool unset(const base::Time& t) { return t.IsZero() || (t.Unix() == 0 && t.Nanos() == 0); }

// RFC 3339 in UTC.
void timeField(JSONWriter& w, std::string_view key, const base::Time& t) {
  w.Key(key);
  if (unset(t)) {
    w.Null();
  } else {
    w.String(base::Time::FromUnix(t.Unix(), t.Nanos()).RFC3339());
  }
}

// Seconds from start to end once finished; null while not, or without
// either time, or when the end comes before the start.
void durationField(JSONWriter& w, bool finished, const base::Time& start, const base::Time& end) {
  w.Key("duration");
  const base::Duration d = end.Sub(start);
  if (!finished || unset(start) || unset(end) || d < base::Duration()) {
    w.Null();
  } else {
    w.Number(static_cast<double>(d.Nanos()) / 1e9);
  }
}

// The job's index in its run (what log --job takes); null where not known.
void indexField(JSONWriter& w, int64_t index) {
  w.Key("index");
  if (index < 0) {
    w.Null();
  } else {
    w.Int(index);
  }
}

void jobObject(JSONWriter& w, const gitea::Job& j, int64_t index) {
  w.BeginObject();
  indexField(w, index);
  idField(w, "id", j.ID);
  idField(w, "task_id", j.TaskID);
  w.Key("name").String(j.Name);
  textField(w, "state", j.Word);
  textField(w, "status", j.Status);
  textField(w, "conclusion", j.Conclusion);
  textField(w, "html_url", j.HTMLURL);
  timeField(w, "created_at", j.CreatedAt);
  timeField(w, "started_at", j.StartedAt);
  timeField(w, "completed_at", j.CompletedAt);
  durationField(w, !j.Active(), j.StartedAt, j.CompletedAt);
  w.EndObject();
}

void runObject(JSONWriter& w, const gitea::Run& r) {
  const bool finished = r.Finished();
  w.BeginObject();
  idField(w, "id", r.ID);
  idField(w, "run_number", r.Number);
  textField(w, "status", r.Status);
  textField(w, "conclusion", r.Conclusion);
  w.Key("verdict").String(!finished ? "running" : r.Green() ? "green" : "red");
  textField(w, "display_title", r.DisplayTitle);
  textField(w, "head_branch", r.HeadBranch);
  textField(w, "head_sha", r.HeadSHA);
  textField(w, "event", r.Event);
  textField(w, "html_url", r.HTMLURL);
  // Neither the run routes nor the task list give a run's creation time.
  w.Key("created_at").Null();
  timeField(w, "started_at", r.StartedAt);
  timeField(w, "completed_at", r.CompletedAt);
  durationField(w, finished, r.StartedAt, r.CompletedAt);
  w.Key("jobs").BeginArray();
  for (const gitea::Job* j : r.NewestFirst()) jobObject(w, *j, r.IndexOf(*j));
  w.EndArray();
  w.EndObject();
}

std::string line(const JSONWriter& w) { return w.Text() + "\n"; }

}  // namespace

std::string runsDocument(const std::vector<gitea::Run>& runs) {
  JSONWriter w;
  w.BeginArray();
  for (const gitea::Run& r : runs) runObject(w, r);
  w.EndArray();
  return line(w);
}

std::string waitDocument(std::string_view verdict, std::string_view repo, std::string_view commit,
                         const std::vector<gitea::Run>& runs) {
  JSONWriter w;
  w.BeginObject();
  w.Key("verdict").String(verdict);
  w.Key("repository").String(repo);
  textField(w, "commit", commit);
  w.Key("runs").BeginArray();
  for (const gitea::Run& r : runs) runObject(w, r);
  w.EndArray();
  w.EndObject();
  return line(w);
}

std::string quietDocument(bool quiet, int64_t maxActive, const gitea::ActiveCount& last) {
  JSONWriter w;
  w.BeginObject();
  w.Key("quiet").Bool(quiet);
  w.Key("active").Int(last.Count);
  w.Key("max_active").Int(maxActive);
  w.Key("jobs").BeginArray();
  for (const gitea::ActiveJob& a : last.Jobs) {
    w.BeginObject();
    w.Key("repository").String(a.Repo);
    idField(w, "run_number", a.RunNumber);
    indexField(w, a.Index);
    w.Key("name").String(a.Loading.Name);
    textField(w, "state", a.Loading.Word);
    idField(w, "id", a.Loading.ID);
    idField(w, "task_id", a.Loading.TaskID);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return line(w);
}

std::string releaseDocument(const gitea::Release* release) {
  JSONWriter w;
  if (release == nullptr) {
    w.Null();
    return line(w);
  }
  w.BeginObject();
  textField(w, "tag_name", release->TagName);
  textField(w, "name", release->Name);
  timeField(w, "published_at", release->PublishedAt);
  w.Key("assets").BeginArray();
  for (const gitea::ReleaseAsset& a : release->Assets) {
    w.BeginObject();
    textField(w, "name", a.Name);
    w.Key("size").Int(a.Size);
    textField(w, "browser_download_url", a.DownloadURL);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return line(w);
}

std::string doctorDocument(const std::vector<DoctorCheck>& checks) {
  bool ok = true;
  for (const DoctorCheck& c : checks) ok = ok && c.Level != "FAIL";
  JSONWriter w;
  w.BeginObject();
  w.Key("ok").Bool(ok);
  w.Key("checks").BeginArray();
  for (const DoctorCheck& c : checks) {
    w.BeginObject();
    w.Key("name").String(c.Name);
    w.Key("status").String(c.Level == "FAIL" ? "fail" : c.Level);
    w.Key("text").String(c.Text);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return line(w);
}

}  // namespace runhound

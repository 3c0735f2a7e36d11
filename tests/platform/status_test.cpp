// The status file as an operator reads it: after good and failed loads, its JSON text, where it
// goes and how it is replaced; and the screenshot beside it.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/status_file.h"
#include "startup/status_report.h"
#include "test_support/rig.h"

namespace plasma {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TempFolder {
  TempFolder() {
    char name[] = "/tmp/plasma-status-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~TempFolder() { fs::remove_all(path); }
  fs::path path;
};

// A type 3 page shows the first main train on platform 2.
const std::string kPlatformTwoDocument = test::document({{15, "Airport Central|10:05|2|Alpha,Beta"}});

class StatusFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.d().serverBaseUrl = "http://sim.test:8080";
    rig.d().screenIndex = 1;
  }
  // The status file as written now.
  std::string written() {
    EXPECT_TRUE(publisher.write());
    return readFile(publisher.statusPath());
  }
  TempFolder folder;
  test::Rig rig;
  StatusPublisher publisher{rig.d(), "3-1", folder.path.string()};
};

TEST_F(StatusFileTest, AfterAGoodLoadItNamesThePageAndTheLoad) {
  rig.http.pushDocument(kPlatformTwoDocument);
  rig.d().setDisplayType(3);

  EXPECT_EQ(fs::path(publisher.statusPath()), folder.path / "status-3-1.json");
  const std::string json = written();
  for (const char* line : {"\"instance\": \"3-1\"", "\"displayType\": 3", "\"screen\": 1",
                           "\"serverBaseUrl\": \"http://sim.test:8080\"", "\"phase\": 0",
                           "\"phaseName\": \"own page\"", "\"page\": \"type3\"", "\"layoutVariant\": 1",
                           "\"lastFailure\": null", "\"failuresInARow\": 0", "\"loads\": 1",
                           "\"failures\": 0", "\"pid\": "}) {
    EXPECT_NE(json.find(line), std::string::npos) << line << "\n" << json;
  }
  EXPECT_EQ(json.find("\"lastGoodLoad\": null"), std::string::npos) << json;
  EXPECT_NE(json.find("\"version\": \"" PLASMA_VERSION "\""), std::string::npos);
  EXPECT_EQ(json.front(), '{');
  EXPECT_EQ(json.substr(json.size() - 2), "}\n");
  EXPECT_FALSE(fs::exists(publisher.statusPath() + ".tmp"));
  EXPECT_NE(publisher.summary().find("type 3 on screen 1: type3; last good load "), std::string::npos);
}

TEST_F(StatusFileTest, FailedLoadsAreCountedAndTheReasonKeptUntilTheFeedRecovers) {
  rig.http.pushDocument(kPlatformTwoDocument);
  rig.d().setDisplayType(3);
  const std::string goodLoad = written().substr(written().find("\"lastGoodLoad\""), 40);

  rig.http.responses.clear();
  rig.http.pushFailure("Failed to connect to sim.test port 8080: \"Connection refused\"");
  for (int i = 0; i < 2; ++i) {
    rig.d().startTimetableLoad();
    rig.loop.settle();
  }
  std::string json = written();
  EXPECT_NE(json.find("\"page\": \"black\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"failuresInARow\": 2"), std::string::npos) << json;
  EXPECT_NE(json.find("\"failures\": 2"), std::string::npos) << json;
  EXPECT_NE(json.find("\"loads\": 3"), std::string::npos) << json;
  EXPECT_NE(json.find("port 8080: \\\"Connection refused\\\""), std::string::npos) << json;
  EXPECT_EQ(json.find("\"lastFailureTime\": null"), std::string::npos) << json;
  EXPECT_NE(json.find(goodLoad), std::string::npos) << "the last good load is still reported\n" << json;
  EXPECT_NE(publisher.summary().find("timetable failing (2 in a row)"), std::string::npos);

  rig.http.responses.clear();
  rig.http.pushDocument(kPlatformTwoDocument);
  rig.d().startTimetableLoad();
  rig.loop.settle();
  json = written();
  EXPECT_NE(json.find("\"failuresInARow\": 0"), std::string::npos) << json;
  EXPECT_NE(json.find("Connection refused"), std::string::npos) << "the last failure stays for the record";
}

TEST_F(StatusFileTest, APasswordInTheBaseUrlIsNotPublished) {
  rig.d().serverBaseUrl = "http://ops:pa55@sim.test:8080";
  const std::string json = written();
  EXPECT_NE(json.find("\"serverBaseUrl\": \"http://ops:***@sim.test:8080\""), std::string::npos) << json;
  EXPECT_EQ(json.find("pa55"), std::string::npos);
}

TEST_F(StatusFileTest, PageErrorsAreReportedApartFromTheFeed) {
  publisher.notePageError("drawType3Screen: subscript out of range");
  const std::string json = written();
  EXPECT_NE(json.find("\"lastPageError\": \"drawType3Screen: subscript out of range\""), std::string::npos);
  EXPECT_EQ(json.find("\"lastPageErrorTime\": null"), std::string::npos);
  EXPECT_NE(json.find("\"lastFailure\": null"), std::string::npos);
}

TEST_F(StatusFileTest, ScreenshotIsTheWindowImage) {
  rig.http.pushDocument(kPlatformTwoDocument);
  rig.d().setDisplayType(3);
  ASSERT_TRUE(publisher.writeScreenshot());
  EXPECT_EQ(fs::path(publisher.screenshotPath()), folder.path / "screenshot-3-1.png");
  cairo_surface_t* png = cairo_image_surface_create_from_png(publisher.screenshotPath().c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), rig.window.clientWidth());
  EXPECT_EQ(cairo_image_surface_get_height(png), rig.window.clientHeight());
  for (auto [x, y] : {std::pair{5, 5}, std::pair{680, 385}, std::pair{1350, 760}}) {
    EXPECT_EQ(test::pixel(png, x, y), test::pixel(rig.window.image(), x, y)) << x << "," << y;
  }
  cairo_surface_destroy(png);
}

TEST(StatusJson, StringsAreEscapedAndAlwaysValidUtf8) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"say \"no\" \\ here", "\"say \\\"no\\\" \\\\ here\""},
      {"line\nnext\ttab\r\x01", "\"line\\nnext\\ttab\\u000d\\u0001\""},
      {"Zürich – 10:05", "\"Zürich – 10:05\""},                  // UTF-8 passes unchanged
      {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},           // not UTF-8: U+FFFD
      {"cut \xC3", "\"cut \xEF\xBF\xBD\""},                     // a sequence cut short
      {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    StatusReport r;
    r.lastFailure = c.in;
    const std::string json = statusJson(r);
    EXPECT_NE(json.find("\"lastFailure\": " + c.out + ",\n"), std::string::npos) << c.in << "\n" << json;
  }
}

TEST(StatusJson, TimesAreUtcAndMissingOnesNull) {
  StatusReport r;
  r.lastGoodLoadWall = 1700000000;
  r.writtenWall = 1700000061;
  const std::string json = statusJson(r);
  EXPECT_NE(json.find("\"lastGoodLoad\": \"2023-11-14T22:13:20Z\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"written\": \"2023-11-14T22:14:21Z\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"lastFailureTime\": null"), std::string::npos) << json;
}

TEST(StatusFileNames, InstanceNamesAreMadeSafe) {
  EXPECT_EQ(instanceFileName("status", "3-1", ".json"), "status-3-1.json");
  EXPECT_EQ(instanceFileName("status", "", ".json"), "status-default.json");
  EXPECT_EQ(instanceFileName("screenshot", "../a b", ".png"), "screenshot-___a_b.png");
}

TEST(StatusFolder, ServiceStateFolderWinsOverTheRuntimeFolder) {
  TempFolder runtime;
  const char* oldState = std::getenv("STATE_DIRECTORY");
  const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string keepState = oldState ? oldState : "", keepRuntime = oldRuntime ? oldRuntime : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  ::setenv("STATE_DIRECTORY", "/var/lib/plasma-display:/var/lib/other", 1);
  EXPECT_EQ(statusFolder(), "/var/lib/plasma-display");
  ::unsetenv("STATE_DIRECTORY");
  EXPECT_EQ(statusFolder(), (runtime.path / "plasma-display").string());
  // The folder itself is made (private) when the display opens it.
  const PrivateFolder opened(statusFolder(), PrivateFolder::Symlink::Refuse);
  EXPECT_TRUE(opened.usable()) << opened.problem();
  EXPECT_EQ(fs::status(runtime.path / "plasma-display").permissions(), fs::perms::owner_all);
  oldState ? ::setenv("STATE_DIRECTORY", keepState.c_str(), 1) : ::unsetenv("STATE_DIRECTORY");
  oldRuntime ? ::setenv("XDG_RUNTIME_DIR", keepRuntime.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(StatusFileWrite, ReplacesWholeFilesAndSaysWhyItCannot) {
  TempFolder folder;
  const std::string path = (folder.path / "status-x.json").string();
  ASSERT_TRUE(writeTextAtomic(path, "first, and longer than the second\n"));
  ASSERT_TRUE(writeTextAtomic(path, "second\n"));
  EXPECT_EQ(readFile(path), "second\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator{}), 1);

  std::string error;
  const std::string missing = (folder.path / "gone" / "status-x.json").string();
  EXPECT_FALSE(writeTextAtomic(missing, "x", &error));
  EXPECT_NE(error.find(missing + ".tmp"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace plasma

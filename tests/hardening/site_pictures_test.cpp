// The slideshow with its pictures where a site keeps them: the timetable server's own Windows paths
// mapped to a local folder, and pictures over HTTP from a server that is slow, goes away or comes
// back, as the display meets them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "feed/timetable.h"
#include "live_display.h"
#include "platform/site_pictures.h"
#include "test_support/picture_files.h"
#include "test_support/rig.h"

namespace plasma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr Colour kRed{255, 0, 0}, kGreen{0, 255, 0};

test::Bytes solidPng(Colour c) {
  return test::pngFile(40, 20, test::PngKind::Rgb, false, [c](int, int) { return test::Rgba{c.r, c.g, c.b, 255}; });
}

struct Folder {
  Folder() : path(fs::temp_directory_path() / ("plasma-site-" + std::to_string(::getpid()))) {
    fs::create_directories(path / "share" / "Winter");
    fs::create_directories(path / "cache");
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

// Pictures at /NAME.png, red or green, held back while `hold` is set; /slow.png trickles for ever
// (until the server stops).
class PictureServer {
 public:
  PictureServer() {
    server_.Get(R"(/(red|green)\.png)", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_.wait(lock, [this] { return !hold || stopped_; });
      }
      const test::Bytes png = solidPng(req.matches[1] == "red" ? kRed : kGreen);
      res.set_header("ETag", "\"1\"");
      res.set_content(std::string(png.begin(), png.end()), "image/png");
    });
    server_.Get("/slow.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("image/png", [this](std::size_t, httplib::DataSink& sink) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopping_.wait_for(lock, 200ms, [this] { return stopped_; })) return false;
        return sink.write("x", 1);
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~PictureServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    stopping_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hold = false;
    }
    stopping_.notify_all();
  }
  std::atomic<int> requests{0};
  bool hold = false;  // set before the first request

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
};

std::unique_ptr<ImageLoader> siteLoader(const std::string& mapping, const fs::path& cache, FetchMode mode) {
  PictureSources s;
  s.paths = PicturePathMap::parse(mapping);
  s.cache.folder = cache.string();
  CurlClientOptions http;
  http.maxBodyBytes = static_cast<std::size_t>(kMaxPictureFileBytes);
  return makeSitePictureLoader(std::move(s), makeCurlHttpClient(http), mode);
}

bool waitFor(test::Rig& rig, const std::function<bool()>& done) {
  for (int i = 0; i < 5000; ++i) {
    rig.loop.settle();
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// A document whose slideshow runs (no train due) with these pictures, applied as a good load does.
void load(test::Rig& rig, const std::string& pictures) {
  rig.d().timerDatabase.setEnabled(false);
  rig.d().displayType = 1;
  rig.apply(test::document({{15, "|||"}, {23, pictures}}));
  rig.images->named(rig.d().store.pictureFiles);
  rig.d().store.pictureIndex = -1;  // the first page change shows picture 0
}

TEST(SitePictures, TheServersOwnPathsShowFromTheMappedFolderAndNothingLeavesIt) {
  Folder f;
  test::writeFile((f.path / "share" / "Winter" / "snow.png").string(), solidPng(kRed));
  test::writeFile((f.path / "share" / "summer.png").string(), solidPng(kGreen));
  test::writeFile((f.path / "secret.png").string(), solidPng(kRed));
  const std::string share = (f.path / "share").string();
  test::Rig rig(340, 200, siteLoader("\\\\mediaserver\\plasma=" + share + ";P:/Slides=" + share, f.path / "cache",
                                     FetchMode::Inline),
                FetchMode::Inline);
  struct Page {
    const char* entry;
    Colour shown;         // black for a black page
    const char* logged;   // part of the one log line of a black page
  };
  const Page pages[] = {
      {R"(\\MediaServer\Plasma\winter\SNOW.PNG)", kRed, nullptr},
      {R"(p:\slides/Summer.png)", kGreen, nullptr},
      {R"(\\mediaserver\plasma\..\secret.png)", colours::kBlack, "climbs out of"},
      {R"(\\mediaserver\plasma\autumn.png)", colours::kBlack, "not found (looked for "},
      {R"(Q:\Slides\summer.png)", colours::kBlack, "a Windows path: PLASMA_PICTURE_PATHS"},
  };
  std::string line;
  for (const Page& p : pages) line += (line.empty() ? "" : "|") + std::string(p.entry);
  load(rig, line);
  for (const Page& p : pages) {
    SCOPED_TRACE(p.entry);
    testing::internal::CaptureStderr();
    showNextScreen(rig.d(), true);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::pixel(rig.window.image(), 5, 5), p.shown);
    if (p.logged) {
      EXPECT_EQ(rig.d().currentPage(), PageName::Black);
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
      // Escaped as every server text is: each backslash doubled.
      EXPECT_NE(log.find("picture " + escapeForLog(p.entry, 200) + ": "), std::string::npos) << log;
      EXPECT_NE(log.find(p.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(rig.d().currentPage(), PageName::Picture);
      EXPECT_EQ(log, "");
    }
  }
  // A password in a picture's URL never reaches the log, from the page or from the fetch.
  load(rig, "http://operator:s3cret@127.0.0.1:9/a.png");
  testing::internal::CaptureStderr();
  showNextScreen(rig.d(), true);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.d().currentPage(), PageName::Black);
  EXPECT_NE(log.find("picture http://operator:***@127.0.0.1:9/a.png: not in the picture cache"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST(SitePictures, AnHttpPictureIsBlackUntilItArrivesAndAWarmCacheShowsItWithoutAFetch) {
  Folder f;
  auto server = std::make_unique<PictureServer>();
  const std::string red = server->url("red.png"), green = server->url("green.png");
  server->hold = true;
  {
    test::Rig rig(340, 200, siteLoader("", f.path / "cache", FetchMode::WorkerThread), FetchMode::WorkerThread);
    Display& d = rig.d();
    load(rig, red + "|" + green);
    // Nothing on disk yet: the first page is the black page with its line; the slideshow goes on.
    testing::internal::CaptureStderr();
    showNextScreen(d, true);
    ASSERT_TRUE(waitFor(rig, [&] { return !d.picturePending(); }));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.pages.back(), "black");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("picture " + red + ": not in the picture cache yet"), std::string::npos) << log;
    // Fetched meanwhile, each shows when its page comes; the worker takes a picture as soon as
    // it arrives, so the next page finds it decoded.
    server->release();
    for (const Colour c : {kGreen, kRed}) {
      const std::string url = c == kGreen ? green : red;
      ASSERT_TRUE(waitFor(rig, [&] {
        const auto o = d.pictureWorker().find(url);
        return o && o->picture;
      }));
      showNextScreen(d, true);
      ASSERT_TRUE(waitFor(rig, [&] { return !d.picturePending(); }));
      EXPECT_EQ(rig.pages.back(), "picture");
      EXPECT_EQ(test::pixel(rig.window.image(), 5, 5), c);
    }
  }
  // A restart: the copies are on disk and checked moments ago, so nothing is fetched before (or
  // after) the first picture shows, and the server may as well be gone.
  const int requests = server->requests;
  test::Rig rig(340, 200, siteLoader("", f.path / "cache", FetchMode::WorkerThread), FetchMode::WorkerThread);
  load(rig, red + "|" + green);
  showNextScreen(rig.d(), true);
  ASSERT_TRUE(waitFor(rig, [&] { return !rig.d().picturePending(); }));
  EXPECT_EQ(rig.pages.back(), "picture");
  EXPECT_EQ(test::pixel(rig.window.image(), 5, 5), kRed);
  EXPECT_EQ(server->requests, requests);
  server.reset();
  showNextScreen(rig.d(), true);
  ASSERT_TRUE(waitFor(rig, [&] { return !rig.d().picturePending(); }));
  EXPECT_EQ(test::pixel(rig.window.image(), 5, 5), kGreen);
}

// The real display on the wall clock with one picture whose body trickles in and never ends: its
// page is black while the tick keeps its second and the local picture beside it still shows.
TEST(SitePictures, APictureThatTricklesInNeverHoldsTheTick) {
  Folder f;
  PictureServer server;
  test::writeFile((f.path / "share" / "local.png").string(), solidPng(kRed));
  hardening::LiveDisplay live(CurlClientOptions{}, 340, 200,
                              siteLoader("", f.path / "cache", FetchMode::WorkerThread));
  Display& d = *live.d;
  long pictures = 0, blacks = 0;
  d.onPagePresented = [&](PageName p) {
    pictures += p == PageName::Picture ? 1 : 0;
    blacks += p == PageName::Black ? 1 : 0;
  };
  d.displayType = 1;
  const std::string doc = test::document({{1, "2"}, {2, "2"}, {3, "2"}, {15, "|||"},
                                          {23, server.url("slow.png") + "|" + (f.path / "share" / "local.png").string()}});
  d.applyTimetableResponse(d.timetableUrl(), {true, 200, doc, ""});
  d.store.pictureIndex = -1;
  testing::internal::CaptureStderr();
  showNextScreen(d, true);
  live.runFor(7000);
  const std::string log = testing::internal::GetCapturedStderr();
  std::printf("  %ld ticks, largest gap %.1f ms, %ld picture and %ld black pages\n", live.ticks.ticks,
              live.ticks.maxGapMs(), pictures, blacks);
  EXPECT_GE(live.ticks.ticks, 5);
  EXPECT_LE(live.ticks.maxGapMs(), 1100);
  EXPECT_GE(pictures, 1);
  EXPECT_GE(blacks, 1);
  EXPECT_NE(log.find("slow.png: not in the picture cache yet"), std::string::npos) << log;
}

}  // namespace
}  // namespace plasma

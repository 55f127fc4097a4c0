// vistrelle studio: the toolkit in a browser page, served on the loopback
// interface to this user only. The page's work is done by this executable's
// own commands (see child_process.hpp), so the page and the command line give
// the same bytes and the same words.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "cli/cli_util.hpp"
#include "input/merged_settings.hpp"
#include "commands/commands.hpp"
#include "cli/common_flags.hpp"
#include "output/writer.hpp"
#include "render/pixel_budget.hpp"
#include "studio/studio_session.hpp"
#include "cli/utf8_path.hpp"
#include "common/error.hpp"
#include "common/json_depth.hpp"
#include "module/stamp/module_stamp.hpp"
#include "format/resource_section/resource_section_writer.hpp"
#include "studio/web_assets.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
// POSIX leaves this declaration to the program; OpenBrowser hands the environment on to the
// browser.
extern char** environ;
#endif

namespace vistrelle::cli {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using studio::Artefact;
using studio::StudioError;

namespace {

// One upload in all: the most the commands read of one input file.
constexpr std::uint64_t kDefaultMaxUploadBytes = kMaxReadBytes;

// Filled by the command-line parser and copied into Studio. Port 0 asks for any free port, and an
// empty saveTo turns saving from the page off.
struct StudioOptions {
  std::vector<std::string> inputs;
  std::string saveTo;
  int port = 0;
  bool noOpen = false;
  std::uint64_t maxBytes = kDefaultMaxUploadBytes;
  std::uint64_t maxPixels = kDefaultMaxPixels;
};

// u8string gives UTF-8 on every platform but in char8_t; the bytes are taken over as they are,
// without conversion.
std::string Utf8(const fs::path& p) {
  const std::u8string text = p.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// A file that cannot be opened reads as empty text.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Equal texts compared in time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b) {
  // The loop indexes b by the length of a, so the lengths must agree first.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // A single differing bit leaves diff nonzero for good, and the loop still runs to the end.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Walks the parts between semicolons and returns the first match, or empty text when there is
// none. For "a=1; b=2" and the name b, the first part ends at 3, the second loses its leading
// space and gives 2.
std::string CookieValue(const std::string& header, const std::string& name) {
  std::size_t at = 0;
  while (at < header.size()) {
    // The last part has no semicolon after it; min turns npos into the end of the header.
    const std::size_t end = std::min(header.find(';', at), header.size());
    std::string part = header.substr(at, end - at);
    const std::size_t first = part.find_first_not_of(' ');
    part = first == std::string::npos ? "" : part.substr(first);
    // The equals sign belongs to the comparison, so that a longer name starting with the same
    // letters does not match.
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

// RFC 5987: a file name of any script for Content-Disposition (and, the same
// encoded form, for the page).
std::string PercentEncoded(const std::string& fileName, std::string* ascii = nullptr) {
  std::string encoded;
  static const char digits[] = "0123456789ABCDEF";
  for (const char c : fileName) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 127.
    const auto u = static_cast<unsigned char>(c);
    const bool plain = std::isalnum(u) || std::string_view("._-").find(c) != std::string_view::npos;
    // Works byte by byte: "a b.so" becomes a%20b.so in the encoded form and a_b.so in the plain
    // one, and a UTF-8 letter of several bytes gives several escapes.
    if (ascii) *ascii += plain ? c : '_';
    if (plain) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += digits[u >> 4];
      encoded += digits[u & 15];
    }
  }
  return encoded;
}

// Sends both forms, the plain one for clients that do not know filename*. A quote in the name has
// become an underscore there, so it cannot end the quoted value early.
std::string Disposition(const std::string& fileName) {
  std::string ascii;
  const std::string encoded = PercentEncoded(fileName, &ascii);
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

void SendJson(httplib::Response& res, const Json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void SendError(httplib::Response& res, const StudioError& e) {
  // A message that is a JSON object already (a refusal with the checks) goes as it is.
  Json body = Json::parse(e.message, nullptr, false);
  // With exceptions turned off, text that is no JSON parses to a discarded value, which is no
  // object either. Plain messages and JSON of other kinds are thus both wrapped as an error
  // member.
  if (!body.is_object()) body = Json{{"error", e.message}};
  SendJson(res, body, e.status);
}

void SendArtefact(httplib::Response& res, const Artefact& a) {
  res.set_header("Content-Disposition", Disposition(a.fileName));
  // The percent-encoded form keeps the header to ASCII whatever the script of the name.
  res.set_header("X-File-Name", PercentEncoded(a.fileName));
  res.set_content(a.bytes, a.type.c_str());
}

// Holds everything one run shares: the server, the sessions, the token and the result of opening
// the command line's inputs. Run registers the routes, binds the port and then blocks. Each
// request goes through Allowed before its handler, and handlers for an open clip find their
// session through the identifier in the path. Since Allowed reads port_ and cookieName_, both must
// be set before the server starts to listen.
class Studio {
 public:
  // sessions_ is built from root_, and members are initialized in the order of their declaration,
  // so root_ has to stay declared before sessions_.
  Studio(const StudioOptions& o, fs::path root)
      : options_(o), root_(std::move(root)), sessions_(root_, studio::Limits{o.maxBytes, o.maxPixels}) {}

  int Run();
  void Stop() { server_.stop(); }

 private:
  bool Allowed(const httplib::Request& req, httplib::Response& res);
  void Routes();
  std::shared_ptr<studio::Session> SessionOf(const httplib::Request& req);
  Json State(const httplib::Request& req);
  Json CheckName(const Json& body);
  void Save(const Artefact& a, bool replace, httplib::Response& res);
  std::vector<studio::Upload> StartUploads();

  StudioOptions options_;
  fs::path root_;
  studio::Sessions sessions_;
  httplib::Server server_;
  // Made anew for each Studio object, so a cookie from an earlier run does not open this one.
  std::string token_ = studio::RandomHex(32);
  int port_ = 0;
  std::string cookieName_;
  // Unset means not looked for yet; an empty vector means looked for without a usable result.
  std::optional<std::vector<std::uint8_t>> windowsTemplate_;
  // Guards start_ and startTried_.
  std::mutex startMutex_;
  std::optional<Json> start_;  // the inputs given on the command line, once opened
  bool startTried_ = false;
};

// Returns true to let the request go on to its route. On false the response is already filled in,
// either a refusal or the redirect that follows a good token.
bool Studio::Allowed(const httplib::Request& req, httplib::Response& res) {
  const std::string port = std::to_string(port_);
  // Only our own names: a page on another name that resolves here (DNS rebinding) is refused.
  const std::string host = req.get_header_value("Host");
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
    res.status = 403;
    res.set_content("refused: this server answers to 127.0.0.1:" + port + " only\n", "text/plain");
    return false;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    const std::string origin = req.get_header_value("Origin");
    // Clients other than browsers often send no Origin, so a missing one passes here; the cookie
    // is still demanded below. The same goes for Sec-Fetch-Site.
    if (!origin.empty() && origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) {
      res.status = 403;
      res.set_content("refused: a request from another site\n", "text/plain");
      return false;
    }
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    // The value none stands for a request the user started directly, not one made by a page.
    if (!site.empty() && site != "same-origin" && site != "none") {
      res.status = 403;
      res.set_content("refused: a request from another site\n", "text/plain");
      return false;
    }
  }
  // The token in the address counts for the start page only; every other path needs the cookie.
  if (req.path == "/" && req.has_param("token") && SameSecret(req.get_param_value("token"), token_)) {
    // The token leaves the address bar for a cookie no script can read.
    res.set_header("Set-Cookie", cookieName_ + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
    // 303 makes the browser fetch the bare address with GET, now with the cookie. The response is
    // complete, hence false.
    res.set_redirect("/", 303);
    return false;
  }
  // Without the cookie the value is empty text, which does not match the token.
  if (!SameSecret(CookieValue(req.get_header_value("Cookie"), cookieName_), token_)) {
    res.status = 403;
    res.set_content("refused: open the address vistrelle studio printed (it carries this run's token)\n", "text/plain");
    return false;
  }
  return true;
}

// Relies on the route's first group being the session identifier. The shared pointer keeps the
// session alive for as long as the handler uses it.
std::shared_ptr<studio::Session> Studio::SessionOf(const httplib::Request& req) {
  auto session = sessions_.Find(req.matches[1]);
  if (!session) throw StudioError{404, "this clip is no longer open (reload the page)"};
  return session;
}

Json Studio::State(const httplib::Request& req) {
  // The JSON library recurses over what it built: a deep body would end the server.
  try {
    CheckJsonDepth(req.body, Layer::Clip, "the request");
  } catch (const Error& e) {
    throw StudioError{400, e.detail()};
  }
  // Malformed text comes back as a discarded value instead of an exception, so it ends in the same
  // 400 as an array or a number.
  Json state = Json::parse(req.body, nullptr, false);
  if (!state.is_object()) throw StudioError{400, "the request is no JSON object"};
  return state;
}

// The name as `build` checks it, and for Windows the export directory's code
// page and the version block, by stamping the Windows template as build would.
Json Studio::CheckName(const Json& body) {
  // A missing name reads as empty text and goes through the same check as any other.
  const std::string name = body.value("name", "");
  Json out{{"ok", true}};
  try {
    CheckClipName(name);
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
  // The template is looked for on the first call that gets this far and then kept. One that is
  // missing or cannot be read is kept as an empty vector, so that the search is not repeated for
  // each name.
  if (!windowsTemplate_) {
    if (const auto path = FindModuleTemplate(ModulePlatform::Windows)) {
      try {
        windowsTemplate_ = ReadFile(*path);
      } catch (const std::exception&) {
        windowsTemplate_ = std::vector<std::uint8_t>{};
      }
    } else {
      windowsTemplate_ = std::vector<std::uint8_t>{};
    }
  }
  // Without a template the general name check is all there is to report, and it has passed.
  if (windowsTemplate_->empty()) return out;
  ModuleIdentityStamp identity;
  identity.name = name;
  if (body.contains("company") && body["company"].is_string()) identity.company = body["company"];
  if (body.contains("copyright") && body["copyright"].is_string()) identity.copyright = body["copyright"];
  // An empty text from the page means no choice, so the default of the stamp stays in place.
  if (body.contains("exportCharset") && body["exportCharset"].is_string() &&
      !body["exportCharset"].get<std::string>().empty())
    identity.exportCharset = body["exportCharset"];
  try {
    // Only whether stamping throws matters here. The stamped bytes are dropped, so a section made
    // from nothing will do.
    const std::vector<std::uint8_t> section = WriteResourceSection({});
    (void)StampModule(*windowsTemplate_, identity, section);
  } catch (const Error& e) {
    // A problem of the Clip layer goes into a windows member of its own while ok stays true,
    // because the name itself has passed. Errors of other layers are not reported, and the plain
    // result is returned.
    if (e.layer() == Layer::Clip) return Json{{"ok", true}, {"windows", e.what()}};
  }
  return out;
}

// Writes one artefact into the --save-to folder instead of sending it as a download. The name
// comes from the artefact, not from the request.
void Studio::Save(const Artefact& a, bool replace, httplib::Response& res) {
  if (options_.saveTo.empty()) throw StudioError{409, "start the studio with --save-to DIR to save from the page"};
  const fs::path target = PathFromUtf8(options_.saveTo) / PathFromUtf8(a.fileName);
  std::error_code ec;
  // The exists member lets the page tell this answer from other errors, ask the user and send the
  // request again with replace=1.
  if (fs::exists(target, ec) && !replace) {
    SendJson(res, Json{{"exists", a.fileName}, {"error", a.fileName + " is there already: replace it?"}}, 409);
    return;
  }
  const OutputRequest request{Utf8(target),
                              {reinterpret_cast<const std::uint8_t*>(a.bytes.data()), a.bytes.size()},
                              a.fileName.ends_with(".so") || a.fileName.ends_with(".dll")};
  try {
    // replace is passed on as well, so the write itself still knows whether it may overwrite a
    // file that appeared after the check above.
    WriteOutputs({&request, 1}, replace);
  } catch (const std::exception& e) {
    throw StudioError{422, e.what()};
  }
  SendJson(res, Json{{"saved", a.fileName}, {"folder", options_.saveTo}});
}

std::vector<studio::Upload> Studio::StartUploads() {
  std::vector<studio::Upload> uploads;
  for (const std::string& input : options_.inputs) {
    const fs::path path = PathFromUtf8(input);
    // With an error code, a path that cannot be examined counts as no folder and goes to ReadFile
    // instead of throwing here.
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      for (const fs::directory_entry& e : fs::directory_iterator(path))
        if (e.is_regular_file()) uploads.push_back({Utf8(e.path().filename()), ReadAll(e.path())});
    } else {
      const std::vector<std::uint8_t> bytes = ReadFile(path);
      uploads.push_back({Utf8(path.filename()), std::string(bytes.begin(), bytes.end())});
    }
  }
  return uploads;
}

void Studio::Routes() {
  for (const studio::WebAsset& asset : studio::WebAssets()) {
    const std::string path = asset.path == std::string("/index.html") ? "/" : asset.path;
    // The handler keeps a reference to the asset, so the table behind WebAssets must live as long
    // as the server.
    server_.Get(path, [&asset](const httplib::Request&, httplib::Response& res) {
      res.set_content(reinterpret_cast<const char*>(asset.data), asset.size, asset.type);
    });
  }
  // Wraps a handler so that a thrown error becomes a JSON answer: a StudioError keeps its own
  // status, any other standard exception becomes a 500. Handlers can therefore throw at any point
  // before they fill in the response.
  auto guarded = [](auto&& body) {
    return [body](const httplib::Request& req, httplib::Response& res) {
      try {
        body(req, res);
      } catch (const StudioError& e) {
        SendError(res, e);
      } catch (const std::exception& e) {
        SendError(res, StudioError{500, e.what()});
      }
    };
  };
  server_.Get("/api/start", guarded([this](const httplib::Request&, httplib::Response& res) {
                // Held while the inputs are opened, so that a second page load waits and then gets
                // the same session instead of opening them again.
                std::lock_guard lock(startMutex_);
                if (!startTried_ && !options_.inputs.empty()) {
                  // Set before the attempt: a failure is stored as the answer, and later loads see
                  // it again without another try.
                  startTried_ = true;
                  auto session = sessions_.Create();
                  try {
                    start_ = session->Open(StartUploads(), std::nullopt);
                  } catch (const StudioError& e) {
                    start_ = Json{{"error", e.message}};
                  } catch (const std::exception& e) {
                    start_ = Json{{"error", e.what()}};
                  }
                }
                // The page learns only whether there is a folder to save into, not which one.
                Json body{{"saveTo", !options_.saveTo.empty()}, {"maxBytes", options_.maxBytes}};
                if (start_) body["open"] = *start_;
                SendJson(res, body);
              }));
  // Each call makes a session of its own, so opening another clip leaves those already open alone.
  // The file and layer parts may each occur several times, and an empty tag counts as none.
  server_.Post("/api/open", guarded([this](const httplib::Request& req, httplib::Response& res) {
                 std::vector<studio::Upload> uploads;
                 const auto range = req.files.equal_range("file");
                 for (auto it = range.first; it != range.second; ++it)
                   uploads.push_back({it->second.filename, it->second.content});
                 std::optional<std::string> tag;
                 if (req.has_file("tag") && !req.get_file_value("tag").content.empty())
                   tag = req.get_file_value("tag").content;
                 std::vector<std::string> layers;
                 const auto chosen = req.files.equal_range("layer");
                 for (auto it = chosen.first; it != chosen.second; ++it) layers.push_back(it->second.content);
                 auto session = sessions_.Create();
                 SendJson(res, session->Open(uploads, tag, layers));
               }));
  // The pattern lets only digits through as the frame number, so stoul has something to parse. A
  // session without that frame gives a 404.
  server_.Get(R"(/api/s/([0-9a-f]+)/bitmap/(\d+))",
              guarded([this](const httplib::Request& req, httplib::Response& res) {
                const auto bytes = SessionOf(req)->Bitmap(std::stoul(req.matches[2]));
                if (!bytes) throw StudioError{404, "no such frame"};
                res.set_content(*bytes, "image/png");
              }));
  // One route for four kinds of output. The pattern admits just these four words, so exactly one
  // of the tests below applies and the artefact is filled in. The last part of the path must be
  // there for each of them, though settings does not use it, and native reads no request body.
  server_.Post(R"(/api/s/([0-9a-f]+)/(build|native|settings|preview)/(\w+))",
               guarded([this](const httplib::Request& req, httplib::Response& res) {
                 auto session = SessionOf(req);
                 const std::string what = req.matches[2];
                 const std::string arg = req.matches[3];
                 Artefact a;
                 if (what == "build") a = session->Build(State(req), arg);
                 if (what == "native") a = session->Native(arg);
                 if (what == "settings") a = session->Settings(State(req));
                 if (what == "preview") a = session->Preview(State(req), arg);
                 // With save in the query the result goes to the folder and the answer is JSON;
                 // otherwise the bytes themselves are the answer.
                 if (req.has_param("save")) {
                   Save(a, req.get_param_value("replace") == "1", res);
                   return;
                 }
                 SendArtefact(res, a);
               }));
  server_.Post(R"(/api/s/([0-9a-f]+)/apply-settings)",
               guarded([this](const httplib::Request& req, httplib::Response& res) {
                 if (!req.has_file("file")) throw StudioError{400, "no settings file in the request"};
                 const auto& f = req.get_file_value("file");
                 SendJson(res, SessionOf(req)->ApplySettings({f.filename, f.content}));
               }));
  server_.Post(R"(/api/s/([0-9a-f]+)/check)", guarded([this](const httplib::Request& req, httplib::Response& res) {
                 SendJson(res, SessionOf(req)->Check(State(req)));
               }));
  server_.Post("/api/name", guarded([this](const httplib::Request& req, httplib::Response& res) {
                 SendJson(res, CheckName(State(req)));
               }));
  server_.Post("/api/quit", [this](const httplib::Request&, httplib::Response& res) {
    SendJson(res, Json{{"stopping", true}});
    // Stopping happens on another thread, so that this handler can return and its answer be sent
    // without waiting for it.
    std::thread([this] { server_.stop(); }).detach();
  });
}

void OpenBrowser(const std::string& url) {
#ifdef _WIN32
  ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
#else
  std::vector<std::string> argvText{"xdg-open", url};
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A failed start is only reported: the server runs on, and the address has already been printed.
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ) == 0) {
    // An ended child stays in the process table until it is waited for. The detached thread does
    // that while Run goes on to listen.
    std::thread([pid] {
      int status = 0;
      waitpid(pid, &status, 0);
    }).detach();
  } else {
    std::fprintf(stderr, "vistrelle studio: cannot run xdg-open; open the address above in a browser\n");
  }
#endif
}

// A signal handler receives nothing but the signal number, so it finds the server through this
// pointer. It is null except while Run listens.
std::atomic<Studio*> running{nullptr};

void OnSignal(int) {
  if (Studio* s = running.load()) s->Stop();
}

// Registers the handlers, binds, prints the address and then blocks until the server is stopped by
// a signal or by the page. Returns 0 when listening ended normally and 1 when it failed.
int Studio::Run() {
  Routes();
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Handled ends the request with the response Allowed has filled in; Unhandled passes it on to
    // the routes.
    return Allowed(req, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
  });
  server_.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    // Everything is forbidden first and then opened again by kind. Scripts and styles load only as
    // files from this server, so inline ones in the page would not run; images and media may also
    // come from blobs the page makes.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
                   "connect-src 'self'; media-src 'self' blob:; base-uri 'none'; form-action 'none'; "
                   "frame-ancestors 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Cross-Origin-Resource-Policy", "same-origin");
  });
  server_.set_error_handler([this](const httplib::Request&, httplib::Response& res) {
    // The library answers 413 with an empty body when the payload limit below is passed. The test
    // for an empty body leaves an answer a handler has written alone.
    if (res.status == 413 && res.body.empty())
      SendJson(res,
               Json{{"error", "the upload is larger than the " + std::to_string(options_.maxBytes) +
                                  " bytes the studio takes (--max-bytes)"}},
               413);
  });
  // Multipart framing on top of the files themselves.
  server_.set_payload_max_length(static_cast<std::size_t>(options_.maxBytes + (1 << 20)));
  server_.set_read_timeout(60, 0);
  // Binding and listening are separate steps because the port goes into the Host check, the cookie
  // name and the printed address, all needed before the first request is served.
  if (options_.port != 0) {
    if (!server_.bind_to_port("127.0.0.1", options_.port))
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options_.port) +
                               " (in use? leave out --port for a free one)");
    port_ = options_.port;
  } else {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  // A port of its own in the name: cookies do not tell ports apart.
  cookieName_ = "vistrelle_studio_" + std::to_string(port_);
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
  std::printf("vistrelle studio: %s\n(Ctrl-C stops it)\n", url.c_str());
  // Into a pipe or a file stdout is fully buffered, and the address would otherwise not appear
  // until the studio stops.
  std::fflush(stdout);
  if (!options_.noOpen) OpenBrowser(url);
  // Set before the handlers are installed, so that the first signal already finds the server.
  running = this;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // Blocks here for the whole life of the studio.
  const bool ok = server_.listen_after_bind();
  // Cleared before Run returns, as the Studio object is destroyed soon after and a late signal
  // must not reach it.
  running = nullptr;
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (!Flags().quiet) std::printf("vistrelle studio: stopped\n");
  return ok ? 0 : 1;
}

// The uploads and everything made from them, in a folder only this user
// reads, removed when the studio stops.
fs::path MakeRoot() {
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path candidate = base / ("vistrelle-studio-" + studio::RandomHex(8));
    std::error_code ec;
    // False when the name is already taken, so an existing folder is never used; the next attempt
    // draws a new name, up to 16 times.
    if (fs::create_directory(candidate, ec)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
      return candidate;
    }
  }
  throw std::runtime_error("cannot make a folder for the studio in " + Utf8(base));
}

// Checks the arguments before the temporary folder is made, so that a mistyped path leaves nothing
// to clean up.
int RunStudio(const StudioOptions& o) {
  if (!o.saveTo.empty()) {
    std::error_code ec;
    if (!fs::is_directory(PathFromUtf8(o.saveTo), ec))
      throw UsageError("--save-to " + o.saveTo + ": not a folder (make it first)");
  }
  for (const std::string& input : o.inputs) {
    std::error_code ec;
    if (!fs::exists(PathFromUtf8(input), ec)) throw std::runtime_error(input + ": no such file or folder");
  }
  const fs::path root = MakeRoot();
  // Declared before studio and so destroyed after it: the sessions are gone by the time their
  // folder is removed. This also holds when Run throws. The error code keeps the destructor from
  // throwing.
  struct Cleanup {
    fs::path root;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  } cleanup{root};
  Studio studio(o, root);
  return studio.Run();
}

}  // namespace

Runner AddStudioCommand(CLI::App& root) {
  // The options below bind to the fields of this object, which must therefore outlive the parsing.
  // The returned function shares ownership and reads the values when the command is run.
  auto o = std::make_shared<StudioOptions>();
  CLI::App* sub = root.add_subcommand(
      "studio", "Open, play, edit, check and build clips in a browser page (a server on 127.0.0.1 for this user)");
  sub->add_option("inputs", o->inputs, "what to open first: anything build or inspect takes");
  sub->add_option("--save-to", o->saveTo, "the folder the page's Save button writes into (never anywhere else)");
  // The range leaves out 0, which stands for a free port and is the default when the option is not
  // given.
  sub->add_option("--port", o->port, "the port on 127.0.0.1 (default: a free one)")->check(CLI::Range(1, 65535));
  sub->add_flag("--no-open", o->noOpen, "print the address, do not open a browser");
  // AsSizeValue(false) counts in steps of 1024, so 64k becomes 65536 before CountArgument checks
  // it.
  sub->add_option("--max-bytes", o->maxBytes, "the most bytes one upload may carry (suffixes k, M, G)")
      ->transform(CLI::AsSizeValue(false))
      ->check(CountArgument(1));
  AddMaxPixelsOption(*sub, o->maxPixels);
  return [o] { return RunStudio(*o); };
}

}  // namespace vistrelle::cli

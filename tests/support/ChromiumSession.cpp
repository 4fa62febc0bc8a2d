/*
 * Drives one browser page by JSON messages over the pipe that the process object owns. The
 * constructor opens a blank tab and attaches to it, and the session id it gets then goes into each
 * page command. Replies and events share the one pipe, so whichever method is reading hands the
 * events to Note, which collects them in Seen_ and Loaded_. Open clears that state, navigates, and
 * reads until the load event has been noted. Script evaluation, media and screenshots act on
 * whatever page is open at the time.
 */
#include "ChromiumSession.h"

#include <cctype>
#include <cstring>
#include <fstream>

#include "support/RunnerError.h"

namespace dwtest {

namespace {

using Json = nlohmann::json;
// Limits the wait for each single message, not for a whole call or page load.
constexpr std::chrono::seconds kReplyTime{30};

// The file's URL as the browser writes it back: every byte but the
// unreserved ones and the slashes percent-encoded.
std::string FileUrl(const std::filesystem::path &Path) {
  std::string Url = "file://";
  for (const char C : std::filesystem::absolute(Path).lexically_normal().string()) {
    if (std::isalnum(static_cast<unsigned char>(C)) || std::strchr("-._~/", C) != nullptr) {
      Url += C;
    } else {
      // The cast keeps the index in range for bytes above 0x7F, which are negative where char is
      // signed: 0xC3 gives "%C3".
      static const char kDigits[] = "0123456789ABCDEF";
      Url += {'%', kDigits[static_cast<unsigned char>(C) >> 4], kDigits[C & 0xF]};
    }
  }
  return Url;
}

std::string ConsoleText(const Json &Params) {
  std::string Text = Params.value("type", "") + ":";
  for (const Json &Arg : Params.value("args", Json::array())) {
    // dump() keeps the JSON quotes, so a logged string x reads `error: "x"`. Arguments without a
    // plain value fall back to their description, then to their type.
    Text += " " + (Arg.contains("value") ? Arg["value"].dump() : Arg.value("description", Arg.value("type", "")));
  }
  return Text;
}

}  // namespace

ChromiumSession::ChromiumSession(const std::filesystem::path &Binary) : Browser_(Binary) {
  // There is no session id yet, so these two calls go to the browser itself and not to a page.
  const Json Target = Call("Target.createTarget", {{"url", "about:blank"}}, false);
  const Json Attached =
      Call("Target.attachToTarget", {{"targetId", Target.at("targetId")}, {"flatten", true}}, false);
  Session_ = Attached.at("sessionId").get<std::string>();
  // Events flow only from enabled domains, so this has to come before the first Open.
  for (const char *Domain : {"Page.enable", "Runtime.enable", "Log.enable", "Network.enable"}) Call(Domain);
}

// Called for every message without an id, from Call as well as from the loop in Open.
void ChromiumSession::Note(const Json &Event) {
  const std::string Method = Event.value("method", "");
  const Json &P = Event.contains("params") ? Event["params"] : Json::object();
  if (Method == "Page.loadEventFired") Loaded_ = true;
  if (Method == "Runtime.consoleAPICalled") {
    const std::string Type = P.value("type", "");
    if (Type == "error" || Type == "warning" || Type == "assert") Seen_.ConsoleErrors.push_back(ConsoleText(P));
  }
  if (Method == "Runtime.exceptionThrown") Seen_.ConsoleErrors.push_back("exception: " + P["exceptionDetails"].dump());
  if (Method == "Log.entryAdded") {
    const Json &E = P["entry"];
    if (E.value("level", "") == "error" || E.value("level", "") == "warning")
      Seen_.ConsoleErrors.push_back(E.value("source", "") + ": " + E.value("text", "") + " " + E.value("url", ""));
  }
  if (Method == "Network.requestWillBeSent") {
    const std::string Url = P["request"].value("url", "");
    if (Url != PageUrl_) Seen_.Requests.push_back(Url);
  }
}

Json ChromiumSession::Call(const std::string &Method, const Json &Params, bool InPage) {
  const uint64_t Id = NextId_++;
  Json Message = {{"id", Id}, {"method", Method}, {"params", Params}};
  if (InPage) Message["sessionId"] = Session_;
  Browser_.Send(Message.dump());
  for (;;) {
    const std::optional<std::string> Reply = Browser_.Receive(kReplyTime);
    if (!Reply) throw support::RunnerError("chromium gave no answer to " + Method + "; it wrote:\n" + Browser_.Errors());
    const Json Got = Json::parse(*Reply);
    if (!Got.contains("id")) {
      Note(Got);
      continue;
    }
    // A reply with another id belongs to an earlier call that gave up waiting, so it is dropped.
    if (Got["id"].get<uint64_t>() != Id) continue;
    if (Got.contains("error")) throw support::RunnerError(Method + " failed: " + Got["error"].dump());
    return Got.value("result", Json::object());
  }
}

PageLoad ChromiumSession::Open(const std::filesystem::path &Html, int Width, int Height) {
  // Reset before the first command below, because any Call may already deliver events to Note.
  Seen_ = {};
  Loaded_ = false;
  PageUrl_ = FileUrl(Html);
  Call("Emulation.setDeviceMetricsOverride",
       {{"width", Width}, {"height", Height}, {"deviceScaleFactor", 1}, {"mobile", false}});
  // The load event can arrive while this call still waits for its reply. Note has then set
  // Loaded_, and the loop below does not run.
  const Json Navigated = Call("Page.navigate", {{"url", PageUrl_}});
  // A failed navigation comes back as a normal result with errorText, which Call does not treat as
  // an error.
  if (Navigated.contains("errorText")) throw support::RunnerError("cannot open " + PageUrl_ + ": " + Navigated.dump());
  while (!Loaded_) {
    const std::optional<std::string> Event = Browser_.Receive(kReplyTime);
    if (!Event) throw support::RunnerError("no load event for " + PageUrl_);
    Note(Json::parse(*Event));
  }
  Evaluate("document.readyState");  // a round trip: the events of the load are in
  return Seen_;
}

Json ChromiumSession::Evaluate(const std::string &Expression) {
  const Json R = Call("Runtime.evaluate", {{"expression", Expression}, {"returnByValue", true}});
  // An exception in the script is also part of a successful reply. An expression that yields
  // undefined has no value and returns JSON null.
  if (R.contains("exceptionDetails")) throw support::RunnerError("script failed: " + R["exceptionDetails"].dump());
  return R["result"].value("value", Json());
}

void ChromiumSession::Screenshot(const std::filesystem::path &Png) {
  const Json Metrics = Call("Page.getLayoutMetrics");
  const Json &Size = Metrics["cssContentSize"];
  // With both this scale and Open's deviceScaleFactor at 1, one CSS pixel becomes one image pixel.
  const Json Clip = {{"x", 0}, {"y", 0}, {"width", Size["width"]}, {"height", Size["height"]}, {"scale", 1}};
  const Json Shot = Call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}, {"clip", Clip}});
  std::ofstream Out(Png, std::ios::binary);
  Out << DecodeBase64(Shot.at("data").get<std::string>());
  if (!Out) throw support::RunnerError("cannot write " + Png.string());
}

void ChromiumSession::Media(const std::string &Type) { Call("Emulation.setEmulatedMedia", {{"media", Type}}); }

// Bits collects six bits per character and Count says how many are not yet written out. For
// "TWE=", T and W (19, 22) make 12 bits: 77 ('M') goes out and 4 stay. E (4) makes 10: 97 ('a')
// goes out, and the last 2 padding bits are dropped.
std::string DecodeBase64(const std::string &Text) {
  std::string Out;
  uint32_t Bits = 0;
  int Count = 0;
  for (const char C : Text) {
    if (C == '=') break;
    const char *Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // strchr would find the alphabet's own terminator for a NUL character, so NUL is ruled out
    // first.
    const char *At = C != '\0' ? std::strchr(Alphabet, C) : nullptr;
    if (At == nullptr) throw support::RunnerError("bad base64");
    Bits = (Bits << 6) | static_cast<uint32_t>(At - Alphabet);
    if ((Count += 6) >= 8) {
      Count -= 8;
      Out.push_back(static_cast<char>((Bits >> Count) & 0xFF));
    }
  }
  return Out;
}

}  // namespace dwtest

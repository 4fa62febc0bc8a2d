/*
 * Follows the parser's events with a stack of open objects and arrays and throws InputError when a
 * key repeats within one object. Each object frame remembers the keys seen, and the frames
 * together spell the JSON pointer for the message. The state belongs to one parse, so each parse
 * needs its own callback.
 */
#include "JsonKeys.h"

#include <memory>
#include <set>
#include <vector>

#include "Errors.h"
#include "JsonReader.h"

namespace dxesim {

namespace {

using Event = nlohmann::json::parse_event_t;

// Where the parser stands: one frame per open object or array.
class KeyTracker {
 public:
  explicit KeyTracker(std::string File) : File(std::move(File)) {}

  void On(Event E, const nlohmann::json &Parsed) {
    switch (E) {
      case Event::object_start: Frames.push_back({true, {}, "", 0}); break;
      case Event::array_start: Frames.push_back({false, {}, "", 0}); break;
      case Event::key: Key(Parsed.get<std::string>()); break;
      case Event::object_end:
      case Event::array_end:
        // Pop first: the closed container is itself an element of its parent, and ElementDone must
        // advance the parent's index.
        Frames.pop_back();
        ElementDone();
        break;
      case Event::value: ElementDone(); break;
    }
  }

 private:
  struct Frame {
    bool Object;
    std::set<std::string> Keys;
    std::string Current;  // the key whose value is being read
    size_t Index;         // the element being read
  };

  void Key(const std::string &Name) {
    Frame &Top = Frames.back();
    // The top frame is left out of the path because its Current is still the previous key. In
    // {"a":[{},{"x":1,"x":2}]} the outer frames give "/a/1" and the message names "/a/1/x".
    if (!Top.Keys.insert(Name).second) {
      throw InputError(File + ": " + PathTo(Frames.size() - 1) + "/" + EscapePointer(Name) +
                       ": the key appears more than once in this object");
    }
    Top.Current = Name;
  }
  void ElementDone() {
    if (!Frames.empty() && !Frames.back().Object) Frames.back().Index++;
  }
  // The pointer of the value frame `Depth` stands for.
  std::string PathTo(size_t Depth) const {
    std::string Path;
    for (size_t I = 0; I < Depth; I++) {
      Path += "/" + (Frames[I].Object ? EscapePointer(Frames[I].Current) : std::to_string(Frames[I].Index));
    }
    return Path;
  }

  std::string File;
  std::vector<Frame> Frames;
};

}  // namespace

nlohmann::json::parser_callback_t RejectDuplicateKeys(const std::string &File) {
  // The parser takes a std::function, which may be copied. The shared pointer keeps one tracker
  // behind all copies.
  auto Tracker = std::make_shared<KeyTracker>(File);
  return [Tracker](int, Event E, nlohmann::json &Parsed) {
    Tracker->On(E, Parsed);
    return true;
  };
}

}  // namespace dxesim

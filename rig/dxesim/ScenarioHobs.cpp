/*
 * Copies one parsed HobSpec into the call of the HOB list that fits its kind; the list builds the
 * HOB and its errors pass through to the caller.
 */
#include "ScenarioHobs.h"

namespace dxesim {

void LayHob(const HobSpec &Hob, sim::HobList &Hobs) {
  switch (Hob.Type) {
    case HobSpec::Kind::HeapBuffer: {
      sim::HeapBufferHob Buffer;
      Buffer.Handle = Hob.Handle;
      Buffer.Payload = Hob.Payload;
      Buffer.Size = Hob.Size;
      Buffer.Lifetime = Hob.Lifetime;
      Buffer.Active = Hob.Active;
      Buffer.Signature = Hob.Signature;
      Buffer.Name = Hob.Name;
      Hobs.AddHeapBuffer(Buffer);
      break;
    }
    case HobSpec::Kind::Guid:
      // This kind needs Name set; ParseGuidHob requires the key, so a parsed HOB has it.
      Hobs.AddGuidHob(*Hob.Name, Hob.Data);
      break;
    case HobSpec::Kind::Raw:
      Hobs.AddRaw(Hob.Data);
      break;
    case HobSpec::Kind::Typed:
      Hobs.AddHob(Hob.HobType, Hob.Data);
      break;
  }
}

}  // namespace dxesim

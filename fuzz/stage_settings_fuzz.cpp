// The ring and zinger settings parsers on any text: a setting is taken or
// refused with the documented message; a stage taken describes itself in a
// form that parses back to the same stage; and it filters a small sinogram
// without changing its shape.
//
// Input: one byte (bit 0: 0 rings, 1 zingers), then the setting's text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "ring_stage.h"
#include "stage_settings.h"

namespace {

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

Status Parse(bool zingers, const std::string& text, std::unique_ptr<SinogramStage>* stage) {
  return zingers ? ParseZingersSetting(text, stage) : ParseRingsSetting(text, stage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 512) return 0;
  const bool zingers = (data[0] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::unique_ptr<SinogramStage> stage;
  const Status parsed = Parse(zingers, text, &stage);
  if (!parsed.ok()) {
    FUZZ_CHECK(stage == nullptr);
    FUZZ_CHECK(parsed.code == kStageFailed);
    const std::string message = parsed.Text();
    FUZZ_CHECK(message.size() >= 2 && message.compare(message.size() - 2, 2, ".\n") == 0);
    if (zingers)
      FUZZ_CHECK(StartsWith(message, "bad zinger threshold '"));
    else
      FUZZ_CHECK(StartsWith(message, "unknown ring removal '") ||
                 StartsWith(message, "bad ring removal parameter '"));
    return 0;
  }
  FUZZ_CHECK(stage != nullptr);
  const std::string described = stage->Describe();
  const std::string head = zingers ? "zingers=" : "rings=";
  FUZZ_CHECK(StartsWith(described, head));

  // The description is a setting of its own, for the same stage.
  std::unique_ptr<SinogramStage> again;
  FUZZ_CHECK(Parse(zingers, described.substr(head.size()), &again).ok());
  FUZZ_CHECK(again->Describe() == described);

  // A small smooth sinogram with one stripe: filtered in place, same shape.
  LayerSinogram sinogram;
  sinogram.projections = 12;
  sinogram.width = 16;
  for (int m = 0; m < sinogram.projections; ++m)
    for (int j = 0; j < sinogram.width; ++j)
      sinogram.values.push_back(1.0 + 0.5 * std::sin(0.3 * j + 0.2 * m) + (j == 7 ? 0.25 : 0.0));
  const Status applied = stage->Apply(&sinogram);
  FUZZ_CHECK(applied.ok() || (applied.code == kStageFailed && !applied.Text().empty()));
  FUZZ_CHECK(sinogram.values.size() == 12u * 16u);
  FUZZ_CHECK(sinogram.projections == 12 && sinogram.width == 16);
  return 0;
}

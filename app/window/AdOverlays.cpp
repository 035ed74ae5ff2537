/*
 * Builds one object that carries the ad display and the inspector, inside a single construction
 * bracket so that the inspector's start flag is set before it wakes.
 */
#include "app/window/AdOverlays.h"

#include "engine/Runtime.h"
#include "platform/mediation/MediationOverlay.h"
#include "sdk/debug/AdInspector.h"

void AddAdOverlays(engine::Runtime& runtime, bool inspectorOpen) {
  // Settings first, then Awake.
  runtime.BeginConstruction();
  engine::Object& object = runtime.CreateObject("AdOverlays");
  object.DontDestroyOnLoad();
  object.AddComponent<platform::mediation::MediationOverlay>();
  auto& inspector = object.AddComponent<KestruneSDK::AdInspector>();
  inspector.openOnStart = inspectorOpen;
  runtime.EndConstruction();
}

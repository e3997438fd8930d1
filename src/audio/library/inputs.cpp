// Recording inputs: the cache of capture-device names, the table of open inputs with reusable
// handles, and reads of the captured 16 kHz mono 16-bit samples. Main thread only; each capture
// device guards its own ring against its recording thread.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "audio/library/library_internal.h"

namespace {

constexpr uint32_t kCaptureRate = 16000;
constexpr uint32_t kCaptureFormat = 0x1101;  // 16-bit mono
// Two seconds of sound at 16000 samples a second.
constexpr int32_t kCaptureBufferSamples = 32000;

// The device and the flag are separate because a resumed input has an open device while capturing
// is still false. A paused one has neither, and keeps only its name and handle.
struct AudioInput {
  std::string name;
  ALCdevice_struct* device = nullptr;
  bool capturing = false;
};

struct InputTable {
  std::map<uint32_t, AudioInput> inputs;  // table order is handle order
  std::deque<uint32_t> freeHandles;
  uint32_t nextHandle = 0;
  std::vector<std::string> names;  // the name cache; indices are positions
  std::vector<uint32_t> paused;
};

InputTable& Inputs() {
  static InputTable table;
  return table;
}

uint32_t NoActiveInput() { return RKAL_SetIndexError("Handle did not map to an active audio input\n"); }

// Null both for an unknown handle and for an input that is not capturing, so stopping or reading a
// paused input is refused just like a bad handle.
AudioInput* Capturing(uint32_t handle) {
  auto it = Inputs().inputs.find(handle);
  return it != Inputs().inputs.end() && it->second.capturing ? &it->second : nullptr;
}

// Erasing destroys the AudioInput, so pointers to it are dead afterwards. The handle joins the
// back of the queue and the one freed longest ago is reused first.
void ReleaseHandle(uint32_t handle) {
  Inputs().inputs.erase(handle);
  Inputs().freeHandles.push_back(handle);
}

// Opens the input's device by name when it is closed; false when it does not open.
bool OpenDevice(AudioInput& input) {
  if (input.device != nullptr) return true;
  input.device = rkalcCaptureOpenDevice(input.name.c_str(), kCaptureRate, kCaptureFormat, kCaptureBufferSamples);
  if (input.device == nullptr) RkalLog(2, "Error: Unable to open audio input device '%s'\n", input.name.c_str());
  return input.device != nullptr;
}

// Closes the device but leaves the entry in the table, which lets a paused input keep its handle.
void StopCapture(AudioInput& input) {
  rkalcCaptureCloseDevice(input.device);
  input.device = nullptr;
  input.capturing = false;
}

uint32_t EnumerateInputDevices() {
  std::vector<std::string> listed;
  const char* run = rkalcGetString(nullptr, 0x310);
  // The list is a run of zero-terminated strings closed by an empty one: "A", "B", "" yields two
  // names. A null list yields none.
  for (const char* p = run; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) listed.emplace_back(p);
  std::vector<std::string>& cache = Inputs().names;
  // Sorted copies are compared so that order does not count: a cache of A, B against a new list of
  // B, A is equal, and A stays at index 0. When a device comes or goes, the new list replaces the
  // cache and indices may shift.
  std::vector<std::string> a = listed, b = cache;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  // The same devices in another order keep their indices.
  if (a != b) cache = std::move(listed);
  return uint32_t(cache.size());
}

}  // namespace

uint32_t RKAL_InputGetCount(uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  *out = EnumerateInputDevices();
  return RKAL_RESULT_OK;
}

uint32_t RKAL_InputGetNumDevicesCached(uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  *out = uint32_t(Inputs().names.size());
  return RKAL_RESULT_OK;
}

// The pointer refers to the name cache, so it holds only until a later enumeration finds a
// different set of devices and replaces the cache.
uint32_t RKAL_InputGetName(int32_t index, const char** out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  const uint32_t count = EnumerateInputDevices();
  if (index < 0 || uint32_t(index) >= count)
    return RKAL_SetIndexError("Index did not map to an existing audio input device\n");
  *out = Inputs().names[size_t(index)].c_str();
  return RKAL_RESULT_OK;
}

uint32_t RKAL_InputStart(int32_t deviceIndex, uint32_t* outHandle) {
  if (outHandle == nullptr) return RKAL_SetNullParameterError();
  const uint32_t count = EnumerateInputDevices();
  if (deviceIndex < 0 || uint32_t(deviceIndex) >= count)
    return RKAL_SetIndexError("Index does not map to an existing audio input device\n");
  InputTable& t = Inputs();
  const std::string& name = t.names[size_t(deviceIndex)];
  uint32_t handle = 0;
  AudioInput* input = nullptr;
  // An open input is matched by device name, since its index may have changed from one enumeration
  // to the next.
  for (auto& [h, in] : t.inputs) {
    if (in.name == name) {
      handle = h;
      input = &in;
      break;
    }
  }
  if (input == nullptr) {
    if (!t.freeHandles.empty()) {
      // Freed handles are used up before new numbers are made: after handle 0 is stopped, the next
      // new input is 0 again.
      handle = t.freeHandles.front();
      t.freeHandles.pop_front();
    } else {
      handle = t.nextHandle++;
    }
    input = &t.inputs[handle];
    input->name = name;
    if (!OpenDevice(*input)) {
      // A first open that fails takes its fresh entry out again, so no dead input stays in the
      // table. A paused input that fails to reopen below keeps its entry and handle.
      ReleaseHandle(handle);
      return RKAL_SetError(RKAL_RESULT_FAILED, "Failed to open audio input device\n");
    }
  }
  // One device has at most one input, so a second start is refused and the output handle is not
  // written.
  if (input->capturing) return RKAL_SetError(RKAL_RESULT_NOT_ALLOWED, "Audio input device is already active\n");
  // A paused input's device was closed: it opens again under the same handle.
  if (!OpenDevice(*input)) return RKAL_SetError(RKAL_RESULT_FAILED, "Failed to open audio input device\n");
  rkalcCaptureStart(input->device);
  input->capturing = true;
  *outHandle = handle;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_InputStop(uint32_t handle) {
  AudioInput* input = Capturing(handle);
  if (input == nullptr) return NoActiveInput();
  // Close before releasing: ReleaseHandle destroys the object that input points to.
  StopCapture(*input);
  ReleaseHandle(handle);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_InputPause() {
  InputTable& t = Inputs();
  for (auto& [h, in] : t.inputs) {
    // Inputs already stopped are skipped, so pausing twice does not list a handle twice.
    if (!in.capturing) continue;
    StopCapture(in);
    t.paused.push_back(h);
  }
  return RKAL_RESULT_OK;
}

uint32_t RKAL_InputResume() {
  InputTable& t = Inputs();
  for (uint32_t h : t.paused) {
    auto it = t.inputs.find(h);
    // Between pause and resume an input may have been started again, or started and then stopped,
    // which removes its entry. Either way there is nothing left to reopen.
    if (it == t.inputs.end() || it->second.capturing) continue;
    // The device comes back, but the input stays stopped until the game starts it again.
    if (OpenDevice(it->second)) rkalcCaptureStart(it->second.device);
  }
  t.paused.clear();
  return RKAL_RESULT_OK;
}

// Counts paused inputs too, as they keep their entries; RKAL_InputGetCapturingHandles counts only
// the running ones.
uint32_t RKAL_InputGetNumOpen(uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  *out = uint32_t(Inputs().inputs.size());
  return RKAL_RESULT_OK;
}

uint32_t RKAL_InputGetCapturingHandles(uint32_t* outHandles, uint32_t capacity, uint32_t* outCount) {
  if (outCount == nullptr) return RKAL_SetNullParameterError();
  uint32_t n = 0;
  for (const auto& [h, in] : Inputs().inputs) {
    if (!in.capturing) continue;
    if (outHandles != nullptr && n < capacity) outHandles[n] = h;
    // Counted even when the array is null or full, so a caller can learn the size it needs: three
    // running inputs with a capacity of 2 write two handles and report 3.
    ++n;
  }
  *outCount = n;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_InputGetAvailableBytes(uint32_t handle, uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioInput* input = Capturing(handle);
  if (input == nullptr) return NoActiveInput();
  // Starts at 0 so that a query which writes nothing reads as no data. Each mono sample takes two
  // bytes: 800 samples, or 50 ms, are reported as 1600.
  int32_t samples = 0;
  rkalcGetIntegerv(input->device, 0x312, 1, &samples);
  *out = uint32_t(std::max(samples, 0)) * 2;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_InputGetData(uint32_t handle, uint8_t* destination, int32_t size) {
  if (destination == nullptr) return RKAL_SetNullParameterError();
  if (size < 0) return RKAL_SetError(RKAL_RESULT_BAD_VALUE, "Requested audio input data size cannot be less than 0\n");
  // An odd size would split a 16-bit sample. Valid sizes are halved for the device, so 3200 bytes
  // ask for 1600 samples.
  if (size % 2 != 0)
    return RKAL_SetError(RKAL_RESULT_BAD_VALUE, "Requested audio input data size must be a multiple of 2\n");
  AudioInput* input = Capturing(handle);
  if (input == nullptr) return NoActiveInput();
  rkalcCaptureSamples(input->device, destination, size / 2);
  return RKAL_RESULT_OK;
}

void Audio_CloseInputs() {
  InputTable& t = Inputs();
  // Paused inputs may hold a device reopened by a resume.
  for (auto& [h, in] : t.inputs) StopCapture(in);
  t.inputs.clear();
  t.freeHandles.clear();
  // Numbering may restart at 0 because both the open inputs and the free handles are gone. The
  // name cache is kept.
  t.nextHandle = 0;
  t.paused.clear();
}

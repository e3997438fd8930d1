/*
 * Serialises extension packages depth first: package, files, functions, then options. Each list
 * starts with an offset table whose labels are bound as the records are written.
 */
#include "extn_writer.h"

namespace tools {
namespace {

void Text(DataFileWriter& w, const std::string& s) {
  if (s.empty()) w.Null();
  else w.StringRef(s);
}

void Function(DataFileWriter& w, const ExtnFunction& f) {
  Text(w, f.name);
  w.I32(f.id);
  w.U32(f.callType);
  w.U32(f.resultType);
  Text(w, f.externalName);
  // A non-negative argCount is written as it stands, even if it differs from the number of types
  // that follow; -1 with two argTypes writes 2.
  w.I32(f.argCount >= 0 ? f.argCount : int32_t(f.argTypes.size()));
  for (uint32_t t : f.argTypes) w.U32(t);
}

void File(DataFileWriter& w, const ExtnFile& file) {
  Text(w, file.fileName);
  Text(w, file.finalName);
  Text(w, file.initName);
  w.U32(file.kind);
  std::vector<Label> fns = w.OffsetList(file.functions.size());
  for (size_t k = 0; k < file.functions.size(); ++k) {
    w.Bind(fns[k]);
    Function(w, file.functions[k]);
  }
}

void Package(DataFileWriter& w, const ExtnPackage& p) {
  Text(w, p.group);
  Text(w, p.name);
  Text(w, p.version);
  Text(w, p.fourth);
  Label files = w.NewLabel();
  Label options = w.NewLabel();
  // Both references precede the lists they point to, so the labels are created first and bound
  // when each list starts. An unbound label would leave its reference without a target.
  w.Ref(files);
  w.Ref(options);
  w.Bind(files);
  std::vector<Label> fl = w.OffsetList(p.files.size());
  for (size_t j = 0; j < p.files.size(); ++j) {
    w.Bind(fl[j]);
    File(w, p.files[j]);
  }
  w.Bind(options);
  std::vector<Label> ol = w.OffsetList(p.options.size());
  for (size_t j = 0; j < p.options.size(); ++j) {
    w.Bind(ol[j]);
    Text(w, p.options[j].name);
    Text(w, p.options[j].value);
    w.U32(p.options[j].kind);
  }
}

}  // namespace

void WriteExtnChunk(DataFileWriter& w, const std::vector<ExtnPackage>& packages) {
  w.BeginChunk("EXTN");
  std::vector<Label> list = w.OffsetList(packages.size());
  for (size_t i = 0; i < packages.size(); ++i) {
    w.Bind(list[i]);
    Package(w, packages[i]);
  }
  w.EndChunk();
}

}  // namespace tools

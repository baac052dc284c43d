// The engine's start-up guard for the drawing library. Cairo needs no start-up,
// so the guard only counts the engine's starts against its stops.
#ifndef QZ_SIGNING_INK_INIT_GDIPLUS_H_
#define QZ_SIGNING_INK_INIT_GDIPLUS_H_

namespace qz::ink {

class InitGDIPlus {
 public:
  void Initialize() { ++references_; }
  // Drops one reference; never below zero.
  void Deinitialize() {
    if (references_ > 0) --references_;
  }
  int references() const { return references_; }

 private:
  int references_ = 0;
};

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_INIT_GDIPLUS_H_

// The library the loader tests open.
extern "C" int QzTestPluginAdd(int a, int b) {
  return a + b;
}

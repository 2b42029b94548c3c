/* A DLL whose exports are not those of qelv.dll: a decorated stdcall name, a plain name
   qelv.dll does not have, and no QELV_Segmentation. The export check must refuse it. */
__declspec(dllexport) int __stdcall QELV_Open(const char* path) { return path != 0; }
__declspec(dllexport) int QELV_Extra(void) { return 0; }

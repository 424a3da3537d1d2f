/* A DLL of export forwarders only: its .def names, for each call, the DLL
 * that answers it. The code of its own is this one translation unit. */
typedef int qel_forwarder_only;

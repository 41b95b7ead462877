/*
 * Holds the class pointer, null until edor::main passes it to setup.
 */
#include "object/class.h"

host::t_class* vuri_class = nullptr;

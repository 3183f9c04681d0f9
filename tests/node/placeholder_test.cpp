// Removed once the node's own tests exist.
#include <gtest/gtest.h>

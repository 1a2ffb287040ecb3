#include "support/fake_app.hpp"

// The window's Android database objects in one place: FDConnection1, the
// tables FD_BParty, FD_name, FD_event, FD_site opened by name, and FDQuery1.
// Created closed; they live as long as the window (or command) that owns them.
#pragma once

#include "app/android/android_connection.h"
#include "app/android/android_query.h"
#include "app/android/android_table.h"
#include "app/conversion_run.h"

namespace kestrel::app {

class AndroidSide {
 public:
  AndroidSide()
      : FD_BParty(FDConnection1, "BParty"),
        FD_name(FDConnection1, "p_name"),
        FD_event(FDConnection1, "event"),
        FD_site(FDConnection1, "site"),
        FDQuery1(FDConnection1) {}
  AndroidSide(const AndroidSide&) = delete;
  AndroidSide& operator=(const AndroidSide&) = delete;

  AndroidObjects Objects() {
    return AndroidObjects{FDConnection1, FD_BParty, FD_name, FD_event, FD_site, FDQuery1};
  }

  // Declared first so that it is destroyed last: the tables detach from it.
  AndroidConnection FDConnection1;
  AndroidTable FD_BParty;
  AndroidTable FD_name;
  AndroidTable FD_event;
  AndroidTable FD_site;
  AndroidQuery FDQuery1;
};

}  // namespace kestrel::app

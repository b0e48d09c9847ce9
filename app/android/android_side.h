// The window's Android database objects in one place: the connection
// (FDConnection1 on the window), the tables of games, players, tournaments and
// places opened by name (FD_BParty, FD_name, FD_event, FD_site) and the games
// query (FDQuery1).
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
      : Games(Connection, "BParty"),
        Players(Connection, "p_name"),
        Tournaments(Connection, "event"),
        Places(Connection, "site"),
        Query(Connection) {}
  AndroidSide(const AndroidSide&) = delete;
  AndroidSide& operator=(const AndroidSide&) = delete;

  AndroidObjects Objects() {
    return AndroidObjects{Connection, Games, Players, Tournaments, Places, Query};
  }

  // Declared first so that it is destroyed last: the tables detach from it.
  AndroidConnection Connection;
  AndroidTable Games;
  AndroidTable Players;
  AndroidTable Tournaments;
  AndroidTable Places;
  AndroidQuery Query;
};

}  // namespace kestrel::app

#include "GUI/utils/search_options.h"

#include "GUI/utils/user_settings.h"

void SearchOptions::Load()
{
    UserSettings::BeginGroup("/Search");
    caseSensitive = UserSettings::ReadBool("/caseSensitive", caseSensitive);
    wholeWordMatch = UserSettings::ReadBool("/wholeWordMatch", wholeWordMatch);
    forward = UserSettings::ReadBool("/forward", forward);
    UserSettings::EndGroup();
}

void SearchOptions::Save() const
{
    UserSettings::BeginGroup("/Search");
    UserSettings::WriteBool("/caseSensitive", caseSensitive);
    UserSettings::WriteBool("/wholeWordMatch", wholeWordMatch);
    UserSettings::WriteBool("/forward", forward);
    UserSettings::EndGroup();
}

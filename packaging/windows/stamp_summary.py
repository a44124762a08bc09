"""Sets a package's code and its times in its summary information.

    stamp_summary.py <package.msi> <{package code}> <seconds since 1970>

wixl gives every package a random package code and the time it ran as the package's
creation and save times; a release takes a code derived from what it is made of and its
source's time instead. libmsi's own bindings write the summary information; nothing else of
the package changes.
"""
import sys

import gi

gi.require_version("Libmsi", "1.0")
from gi.repository import Libmsi  # noqa: E402

# A FILETIME counts 100 ns intervals since 1601-01-01 UTC.
FILETIME_AT_UNIX_EPOCH = 116444736000000000


def stamp(path: str, package_code: str, epoch: int) -> None:
    database = Libmsi.Database.new(path, Libmsi.DbFlags.TRANSACT, None)
    changed_properties = 3
    info = Libmsi.SummaryInfo.new(database, changed_properties)
    info.set_string(Libmsi.Property.UUID, package_code)
    filetime = FILETIME_AT_UNIX_EPOCH + epoch * 10_000_000
    info.set_filetime(Libmsi.Property.CREATED_TM, filetime)
    info.set_filetime(Libmsi.Property.LASTSAVED_TM, filetime)
    info.save(database)
    database.commit()


if __name__ == "__main__":
    stamp(sys.argv[1], sys.argv[2], int(sys.argv[3]))

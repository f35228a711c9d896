/* Added to the linker's own script for the 32-bit Windows launcher and
   engine (cmake/carried_flags_windows.cmake): the DWARF unwind tables of
   mingw's start-up objects are left out. Nothing unwinds (no exceptions),
   and nothing registers them (crtbegin.o would only through a libgcc DLL,
   which a static program never loads); crtbegin.o's own stays, its start is
   named there. */
SECTIONS
{
  /DISCARD/ : { EXCLUDE_FILE(*crtbegin.o) *(.eh_frame) }
}
INSERT BEFORE .eh_frame;

// Anchor of the varnel library: containers and file formats live in their own sources.
namespace Varnel
{
  const char* libraryName() { return "varnel"; }
}

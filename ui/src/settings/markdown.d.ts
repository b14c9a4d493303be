// Markdown files imported as their text (Vite's ?raw), such as the README the sign-in help shows.
declare module "*.md?raw" {
  const text: string;
  export default text;
}

// The standard-font metric modules of the PDF layout library, loaded in the web view.
declare module 'pdfmake/build/standard-fonts/Times.js' {
  const container: object;
  export default container;
}
declare module 'pdfmake/build/standard-fonts/Helvetica.js' {
  const container: object;
  export default container;
}
declare module 'pdfmake/build/standard-fonts/Courier.js' {
  const container: object;
  export default container;
}
